"""Shared fixtures: the source tree, a small world pass, and a two-process local cluster."""
import json
import os
from pathlib import Path

import pytest

SOURCE = Path(os.environ.get("SCATTER_SOURCE_DIR", Path(__file__).resolve().parents[2]))
PASSES = SOURCE / "examples" / "passes"


@pytest.fixture(scope="session")
def small_world():
    """examples/passes/world.json with every kind's cell five times as wide (still dividing the
    1000 m tiles, 250 m ones too) over a 129-sample terrain: the same steps, a fraction of a
    second to bake."""
    data = json.loads((PASSES / "world.json").read_text())
    data["scene"].update(samples=129)
    for kind in data["kinds"]:
        kind["source"]["grid"]["cellSize"] *= 5
    return data


@pytest.fixture(scope="module")
def client():
    from distributed import Client, LocalCluster
    cluster = LocalCluster(n_workers=2, threads_per_worker=1, processes=True,
                           dashboard_address=":0")
    c = Client(cluster)
    yield c
    c.close()
    cluster.close()
