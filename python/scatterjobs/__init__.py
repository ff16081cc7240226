"""scatterjobs: the scatter-jobs library from Python.

    host = scatterjobs.Host(workers=4)
    lib = scatterjobs.Library(host=host)
    rec = lib.record("HeightRuleJob", minHeight=1.0, maxHeight=50.0, heightRange=1.0)
    rec["positions"] = positions_list          # a scatterjobs.List of Float3
    lib.run("HeightRuleJob", rec, count)

    result = scatterjobs.bake("examples/passes/default.json", samples=257)
    result.hash, result.kinds["trees"].positions

The world bake over tiles on Dask is scatterjobs.world.
"""
import json
import os
from dataclasses import dataclass
from pathlib import Path

import numpy as np

from . import _core
from ._core import HostError, PassError
from .records import JOBS, Record, dtype_of

__all__ = ["Host", "Library", "List", "Record", "HostError", "PassError", "bake", "dtype_of",
           "BakeResult", "KindResult", "JOBS"]

_PACKAGE = Path(__file__).parent
_current = None  # the living Host (the reference host allows one per process)


def default_library_path():
    return os.environ.get("SCATTER_LIBRARY") or str(_PACKAGE / "lib_burst_generated.so")


def _parse_schedule(schedule):
    if schedule is None or schedule == "normal":
        return False, 0
    if isinstance(schedule, str) and schedule.startswith("chaos:"):
        try:
            return True, int(schedule[len("chaos:"):])
        except ValueError:
            pass
    raise ValueError(f"schedule: expected \"normal\" or \"chaos:SEED\", got {schedule!r}")


class Host:
    """The reference host: a pool of `workers` threads (0: one per hardware thread), and the
    schedule every parallel job runs on ("normal", or "chaos:SEED" for seeded random
    partitions), with `batch` indices a batch. One lives at a time in a process."""

    def __init__(self, workers=0, schedule=None, batch=64):
        global _current
        self.chaos, self.seed = _parse_schedule(schedule)
        self.batch = batch
        self._host = _core.Host(workers)
        _current = self

    @property
    def workers(self):
        return self._host.workers

    def close(self):
        """Lets go of the host: it ends when the libraries and lists made on it are gone too,
        and another Host may then be made."""
        global _current
        if self._host is not None:
            self._host = None
            if _current is self:
                _current = None

    @staticmethod
    def current():
        return _current


class Library:
    """The job library loaded from `path` (default: $SCATTER_LIBRARY or the package's copy)
    and initialised on `host` (default: the living Host, or a new one)."""

    def __init__(self, path=None, host=None):
        self.host = host or Host.current() or Host()
        self._library = _core.Library(path or default_library_path(), self.host._host)

    @property
    def path(self):
        return self._library.path

    @property
    def jobs(self):
        return sorted(JOBS)

    def record(self, job, **fields):
        return Record(job, **fields)

    def run(self, job, record, count=None, unit=0, workers=0):
        """Runs `job` over `record` (a Record, or any structured array of the record's size):
        a parallel job over [0, count), a range-unit job with `unit`, a single-shot job once."""
        if isinstance(record, np.void):
            raise TypeError("run: pass the record array (scatterjobs.Record), not a copy of its "
                            "scalar, so the job's writes land in it")
        _core.run(self.host._host, self._library, job, record,
                  -1 if count is None else count, batch=self.host.batch, workers=workers,
                  chaos=self.host.chaos, seed=self.host.seed, unit=unit)
        return record


class List:
    """A host list of `element` (a type of the field tables such as "Float3", a C scalar name
    such as "float", or a numpy dtype), as a record's list field points to it. Reads as a
    numpy array (a copy: a job may move the block when it grows the list)."""

    def __init__(self, element, values=None, host=None):
        self.dtype = element if isinstance(element, np.dtype) else dtype_of(element)
        self.host = host or Host.current() or Host()
        self._list = _core.AnyList(self.host._host, self.dtype.itemsize)
        if values is not None:
            self.assign(values)

    def assign(self, values):
        array = np.asarray(values)
        if array.dtype != self.dtype and array.dtype.fields is None and self.dtype.fields:
            # Plain numbers for a struct element: (n, 3) float32 for Float3, and so on.
            array = np.ascontiguousarray(array).view(self.dtype)
        else:
            array = np.ascontiguousarray(array, dtype=self.dtype)
        self._list.assign(array)

    @property
    def address(self):
        return self._list.address

    def __len__(self):
        return self._list.length

    def __array__(self, dtype=None):
        array = np.frombuffer(self._list.bytes(), self.dtype).copy()
        return array if dtype is None else array.astype(dtype)

    def array(self):
        return self.__array__()


# ---- Baking a pass --------------------------------------------------------------------------

class KindResult:
    """One kind's output: the instance records as the job wrote them, their transforms
    (decomposed from the matrices when first read) and the camera's level lists."""

    def __init__(self, name, candidates, instances, levels):
        self.name = name
        self.candidates = candidates  # grid points of the kind
        self.instances = instances    # InstanceRecord array
        self.levels = levels          # per level, (m, 4, 4) matrices [i, column, row]
        self._trs = None

    def _decomposed(self):
        if self._trs is None:
            self._trs = decompose(self.instances["matrix"]["m"])
        return self._trs

    @property
    def positions(self):  # (n, 3) float32
        return self._decomposed()[0]

    @property
    def rotations(self):  # (n, 4) float32 quaternions x, y, z, w
        return self._decomposed()[1]

    @property
    def scales(self):  # (n, 3) float32
        return self._decomposed()[2]


@dataclass
class BakeResult:
    hash: str                # 16 hex digits: scatter-bake --hash's total
    kinds: dict              # name -> KindResult, in the pass's order
    table: list              # one row a job run: job, what, in, out, ms, hash
    seconds: float
    job_seconds: float
    candidates: int


def decompose(matrices):
    """Translation, rotation quaternion (x, y, z, w) and scale of (n, 4, 4) column-major
    transforms (matrices[i, column, row]), scale then rotate then translate."""
    m = np.asarray(matrices, dtype=np.float32).reshape(-1, 4, 4)
    columns = m[:, :3, :3]  # [i, column, row]
    scales = np.linalg.norm(columns, axis=2)
    with np.errstate(invalid="ignore", divide="ignore"):
        r = np.transpose(columns / scales[:, :, None], (0, 2, 1)).astype(np.float64)  # [i, row, col]
    t = r[:, 0, 0] + r[:, 1, 1] + r[:, 2, 2]
    cases = [t > 0, (r[:, 0, 0] >= r[:, 1, 1]) & (r[:, 0, 0] >= r[:, 2, 2]), r[:, 1, 1] >= r[:, 2, 2]]
    s0 = np.sqrt(np.maximum(t + 1, 1e-30)) * 2
    s1 = np.sqrt(np.maximum(1 + r[:, 0, 0] - r[:, 1, 1] - r[:, 2, 2], 1e-30)) * 2
    s2 = np.sqrt(np.maximum(1 + r[:, 1, 1] - r[:, 0, 0] - r[:, 2, 2], 1e-30)) * 2
    s3 = np.sqrt(np.maximum(1 + r[:, 2, 2] - r[:, 0, 0] - r[:, 1, 1], 1e-30)) * 2
    options = [
        np.stack([(r[:, 2, 1] - r[:, 1, 2]) / s0, (r[:, 0, 2] - r[:, 2, 0]) / s0,
                  (r[:, 1, 0] - r[:, 0, 1]) / s0, s0 / 4], 1),
        np.stack([s1 / 4, (r[:, 0, 1] + r[:, 1, 0]) / s1, (r[:, 0, 2] + r[:, 2, 0]) / s1,
                  (r[:, 2, 1] - r[:, 1, 2]) / s1], 1),
        np.stack([(r[:, 0, 1] + r[:, 1, 0]) / s2, s2 / 4, (r[:, 1, 2] + r[:, 2, 1]) / s2,
                  (r[:, 0, 2] - r[:, 2, 0]) / s2], 1),
        np.stack([(r[:, 0, 2] + r[:, 2, 0]) / s3, (r[:, 1, 2] + r[:, 2, 1]) / s3, s3 / 4,
                  (r[:, 1, 0] - r[:, 0, 1]) / s3], 1),
    ]
    q = np.select([c[:, None] for c in cases], options[:3], options[3])
    return m[:, 3, :3].copy(), q.astype(np.float32), scales.astype(np.float32)


def _pass_text(pass_file_or_dict, overrides, file=None):
    if isinstance(pass_file_or_dict, dict):
        data, name = json.loads(json.dumps(pass_file_or_dict)), file or "<dict>"
    else:
        name = os.fspath(pass_file_or_dict)
        with open(name) as f:
            text = f.read()
        if not overrides:
            return text, name
        data = json.loads(text)
    scene = data.setdefault("scene", {})
    scene.update(overrides)
    return json.dumps(data), name


def bake(pass_file_or_dict, host=None, library=None, schedule=None, region=None, file=None,
         **overrides):
    """Bakes a pass (a file's path or the pass as a dict) and returns a BakeResult. Keyword
    overrides set scene fields (samples=257, density=0.5, seed=3). Runs on `host` (default:
    the living Host, or a new one for this bake) with `schedule` ("normal" or "chaos:SEED").
    `region` (x0, z0, x1, z1) bakes one world tile (scatterjobs.world); `file` names a dict
    pass in messages."""
    text, name = _pass_text(pass_file_or_dict, overrides, file)
    own = host is None and library is None and Host.current() is None
    if library is None:
        library = Library(host=host)
    host = library.host
    chaos, seed = _parse_schedule(schedule) if schedule is not None else (host.chaos, host.seed)
    raw = _core.bake(host._host, library._library, text, name, chaos=chaos, seed=seed,
                     region=region)
    kinds = {}
    instance = dtype_of("InstanceRecord")
    for k in raw["kinds"]:
        records = np.frombuffer(k["instances"], instance)
        levels = [np.frombuffer(b, np.float32).reshape(-1, 4, 4) for b in k["levels"]]
        kinds[k["name"]] = KindResult(k["name"], k["candidates"], records, levels)
    if own:
        host._host.check_memory(True)
        del library
        host.close()
    return BakeResult(f"{raw['hash']:016x}", kinds, raw["rows"], raw["seconds"],
                      raw["job_seconds"], raw["candidates"])
