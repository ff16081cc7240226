"""World bakes on Dask: one hash however the world is tiled and wherever the tiles run, a
store that holds each instance once, a killed worker costing only a retry, and bad input
failing the bake by its tile with nothing left behind."""
import json
import os
import subprocess
import sys

import numpy as np
import pytest
import zarr

import scatterjobs as sj
from scatterjobs.world import WorldError, bake_world, world_instances


def sorted_rows(rows):
    rows = np.ascontiguousarray(rows).view(np.uint32).reshape(-1, 17)
    return rows[np.lexsort(rows.T[::-1])]


def leftovers(tmp_path):
    return sorted(p.name for p in tmp_path.iterdir())


@pytest.fixture(scope="module")
def reference(small_world):
    """The small world baked whole in this process, as one pass."""
    return sj.bake(small_world)


def test_hash_holds_across_tilings_and_process_counts(client, small_world, reference, tmp_path):
    hashes = {}
    for tiles in [(1, 1), (2, 2), (4, 4), (4, 1)]:
        hashes[tiles] = bake_world(small_world, tiles=tiles, client=client, threads=1,
                                   store=tmp_path / f"w{tiles[0]}x{tiles[1]}.zarr")
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=1, threads_per_worker=1, dashboard_address=":0") as one, \
            Client(one) as c:
        hashes["one process"] = bake_world(small_world, tiles=(2, 2), client=c, threads=2,
                                           store=tmp_path / "one.zarr")
    # Bands of grid rows within each tile: the same instances again.
    banded = dict(small_world, bands={"points": 3000})
    hashes["bands"] = bake_world(banded, tiles=(2, 2), client=client, threads=1,
                                 store=tmp_path / "bands.zarr")
    assert len(set(hashes.values())) == 1, hashes
    assert len(hashes[(1, 1)]) == 16 and hashes[(4, 4)].tiles == 16

    # The store holds every instance of the whole-world bake once, tile by tile.
    root = zarr.open_group(str(tmp_path / "w4x4.zarr"), mode="r")
    assert root.attrs["hash"] == hashes[(4, 4)] and len(list(root["tiles"].group_keys())) == 16
    for kind, k in reference.kinds.items():
        assert root["tiles"]["1_2"][kind].chunks[0] == max(root["tiles"]["1_2"][kind].shape[0], 1)
        assert np.array_equal(sorted_rows(world_instances(tmp_path / "w4x4.zarr", kind)),
                              sorted_rows(k.instances)), kind
    assert all(not p.name.startswith((".", "w4x4.zarr.")) for p in tmp_path.iterdir())


def test_killed_worker_costs_its_tile_a_retry(small_world, tmp_path):
    from distributed import Client, LocalCluster
    with LocalCluster(n_workers=2, threads_per_worker=1, dashboard_address=":0") as cluster, \
            Client(cluster) as c:
        before = set(c.run(os.getpid).values())
        killed = bake_world(small_world, tiles=(2, 2), client=c, threads=1,
                            store=tmp_path / "killed.zarr", _fault=("kill", (1, 0)))
        clean = bake_world(small_world, tiles=(2, 2), client=c, threads=1,
                           store=tmp_path / "clean.zarr")
        c.wait_for_workers(2)
        after = set(c.run(os.getpid).values())
    assert len(before - after) == 1  # one worker process died and was replaced
    assert killed == clean
    assert killed.instances == clean.instances
    tiles = tmp_path / "killed.zarr" / "tiles"
    assert sorted(p.name for p in tiles.iterdir()) == [".zgroup", "0_0", "0_1", "1_0", "1_1"]
    assert not list((tmp_path / "killed.zarr").glob(".killed-*"))
    assert leftovers(tmp_path) == ["clean.zarr", "killed.zarr"]


@pytest.mark.parametrize("change, tiles, words", [
    # 4000 / 3: tile edges between cells.
    (lambda d: None, (3, 3), "is not a multiple of the kind's cell"),
    (lambda d: d["kinds"][3]["source"]["grid"].update(cellSize=1.3), (2, 2), "exact cell corners"),
    (lambda d: d["kinds"][0]["output"].update(streaming={"radius": 100}), (2, 2), "streaming"),
    (lambda d: d["kinds"][0]["steps"][0].update(minHeigth=1), (2, 2), "did you mean"),
    (lambda d: d["world"].update(terrainTiles=[3, 3]), (2, 2), "do not split into 3 x 3"),
])
def test_bad_input_fails_by_tile_and_leaves_no_store(client, small_world, tmp_path, change,
                                                     tiles, words):
    data = json.loads(json.dumps(small_world))
    change(data)
    (tmp_path / "world.zarr").mkdir()  # an earlier store stays as it was
    (tmp_path / "world.zarr" / "keep").touch()
    with pytest.raises(WorldError) as e:
        bake_world(data, tiles=tiles, client=client, threads=1, store=tmp_path / "world.zarr")
    assert words in str(e.value) and "tile (" in str(e.value)
    assert leftovers(tmp_path) == ["world.zarr"]
    assert [p.name for p in (tmp_path / "world.zarr").iterdir()] == ["keep"]


def test_command_line_prints_the_world_hash_last(client, small_world, tmp_path):
    path = tmp_path / "small.json"
    path.write_text(json.dumps(small_world))
    expected = bake_world(small_world, tiles=(1, 1), client=client, threads=1,
                          store=tmp_path / "a.zarr")
    command = [sys.executable, "-m", "scatterjobs.world", str(path), "--tiles", "2x2",
               "--threads", "1", "--store", str(tmp_path / "b.zarr")]
    for where in (["--workers", "2"], ["--scheduler", client.scheduler.address]):
        out = subprocess.run(command + where, check=True, capture_output=True, text=True).stdout
        assert out.splitlines()[-1] == f"world hash: {expected}", where
