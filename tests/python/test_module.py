"""The package over the host: records laid out from the field tables, jobs run by name on
numpy data, the host's refusals as exceptions, and pass bakes with scatter-bake's hash."""
import os
import re
import subprocess

import numpy as np
import pytest

import scatterjobs as sj
from scatterjobs.records import JOBS, TYPES, dtype_of
from conftest import PASSES


@pytest.fixture(scope="module")
def lib():
    host = sj.Host(workers=2, schedule="chaos:7", batch=8)
    yield sj.Library(host=host)
    host.close()


def test_every_record_dtype_has_the_tables_layout():
    for job in JOBS.values():
        t = TYPES[job["record"]]
        d = dtype_of(job["record"])
        assert d.itemsize == t["size"], job["job"]
        for f in t["fields"]:
            assert d.fields[f["name"]][1] == f["offset"], (job["job"], f["name"])
            assert d[f["name"]].itemsize == f["size"], (job["job"], f["name"])


def test_height_rule_by_name_rejects_outside_the_band_on_host_lists(lib):
    y = np.array([-1.0, 0.0, 5.0, 10.0, 10.5, np.nan, 3.0], np.float32)
    positions = sj.List("Float3", np.stack([np.zeros_like(y), y, np.zeros_like(y)], 1))
    rejected = sj.List("uint8_t", np.array([0, 0, 0, 0, 0, 0, 1], np.uint8))
    cursors = sj.List("int32_t", np.zeros(len(y), np.int32))
    rec = lib.record("HeightRuleJob", rejected=rejected, positions=positions,
                     randomCursor=cursors, minHeight=0.0, maxHeight=10.0, heightRange=1.0)
    lib.run("HeightRuleJob", rec, len(y))
    # Inside [min, max] survives, NaN survives, an earlier rejection stays.
    assert np.asarray(rejected).tolist() == [1, 0, 0, 0, 1, 0, 1]
    assert np.asarray(positions).view(np.float32).reshape(-1, 3)[2, 1] == 5.0


def test_array_fields_are_written_in_place(lib):
    columns, rows, cell = 5, 3, 2.0
    points = np.zeros(columns * rows, dtype_of("WeightedPoint"))
    table = np.zeros(10000, np.float32)
    rec = lib.record("GridPointsJob", points=points, randomTable=table, gridOrigin=(10, 1, 20),
                     bounds=(0, 0, 100, 100), pointWeight=0.5, cellSize=cell, columns=columns,
                     cursorRowStride=100, cursorBase=3, cursorOffset=4)
    del table  # the record keeps it alive
    lib.run("GridPointsJob", rec, columns * rows)
    col, row = np.arange(columns * rows) % columns, np.arange(columns * rows) // columns
    assert np.array_equal(points["position"]["x"], (col * cell + 10).astype(np.float32))
    assert np.array_equal(points["position"]["z"], (row * cell + 20).astype(np.float32))
    assert np.all(points["weight"] == 0.5)
    assert np.array_equal(points["randomCursor"], 7 + row * 100 + col)


@pytest.mark.parametrize("call, error, words", [
    (lambda lib: lib.run("HeightRuleJb", lib.record("HeightRuleJob"), 1), sj.HostError,
     'did you mean "HeightRuleJob"'),
    (lambda lib: lib.record("HeightRuleJb"), KeyError, 'did you mean "HeightRuleJob"'),
    (lambda lib: lib.run("HeightRuleJob", np.zeros(8, np.uint8), 1), sj.HostError, "96 bytes"),
    (lambda lib: lib.run("HeightRuleJob", lib.record("HeightRuleJob")), sj.HostError, "count"),
    (lambda lib: lib.run("HeightRuleJob", lib.record(
        "HeightRuleJob", rejected=sj.List("uint8_t", np.zeros(2, np.uint8)),
        positions=sj.List("Float3", np.zeros((2, 3), np.float32))), 64), sj.HostError,
     "the run's count is 64"),
    (lambda lib: lib.record("HeightRuleJob", minHeigth=1), KeyError, "minHeight"),
    (lambda lib: lib.record("HeightRuleJob", positions=np.zeros((2, 3), np.float32)), TypeError,
     "scatterjobs.List"),
    (lambda lib: lib.record("GridPointsJob", randomTable=np.zeros(4)), TypeError, "float32"),
    (lambda lib: sj.Host(), sj.HostError, "another Host"),
    (lambda lib: sj.bake(PASSES / "default.json", library=lib, smaples=3), sj.PassError, "smaples"),
])
def test_refusals_name_what_is_wrong(lib, call, error, words):
    with pytest.raises(error, match=re.escape(words)) as e:
        call(lib)
    if error is sj.HostError:
        assert isinstance(e.value.code, int) and e.value.code_name != "other"


def test_bake_has_the_hash_scatter_bake_prints(lib, tmp_path):
    overrides = {"samples": 129, "density": 0.25}
    out = subprocess.run([os.environ["SCATTER_BAKE"], str(PASSES / "default.json"), "--size", "129",
                          "--density", "0.25", "--hash", "--no-picture", "--out", str(tmp_path)],
                         check=True, capture_output=True, text=True).stdout
    expected = re.search(r"^hash ([0-9a-f]{16})$", out, re.M).group(1)
    result = sj.bake(PASSES / "default.json", library=lib, **overrides)
    assert result.hash == expected
    assert len(result.table) == len(re.findall(r"^  [0-9a-f]{16}  ", out, re.M))
    # The table's instance counts, and the transforms read back from the matrices.
    trees = result.kinds["trees"]
    assert len(trees.positions) > 0 and list(result.kinds) == ["trees", "bushes", "rocks", "grass"]
    m = trees.instances["matrix"]["m"].reshape(-1, 4, 4)
    assert np.array_equal(trees.positions, m[:, 3, :3])
    assert np.allclose(np.linalg.norm(trees.rotations, axis=1), 1, atol=1e-5)
    x, y, z, w = trees.rotations.T.astype(np.float64)
    first_column = np.stack([1 - 2 * (y * y + z * z), 2 * (x * y + w * z), 2 * (x * z - w * y)], 1)
    assert np.allclose(first_column * trees.scales[:, :1], m[:, 0, :3], atol=1e-4)
    assert sum(len(level) for level in trees.levels) > 0
