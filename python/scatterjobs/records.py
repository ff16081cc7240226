"""Job records as numpy structured values, laid out from the generated field tables.

The tables (field_tables.json beside this file) are written at build time from the record
headers themselves, so every offset here is the compiler's. A host array (ArrayView) is a
nested (data, length, label) struct and a host list (ListRef) a (list, reserved) struct.
"""
import difflib
import json
from functools import lru_cache
from pathlib import Path

import numpy as np

with open(Path(__file__).with_name("field_tables.json")) as _file:
    _TABLES = json.load(_file)
TYPES = {t["name"]: t for t in _TABLES["types"]}
JOBS = {j["job"]: j for j in _TABLES["jobs"]}

_SCALARS = {"f32": "<f4", "f64": "<f8", "i8": "i1", "u8": "u1", "i16": "<i2", "u16": "<u2",
            "i32": "<i4", "u32": "<u4", "i64": "<i8", "u64": "<u8"}
_SCALAR_NAMES = {"float": "f32", "double": "f64", "int8_t": "i8", "uint8_t": "u8",
                 "int16_t": "i16", "uint16_t": "u16", "int32_t": "i32", "uint32_t": "u32",
                 "int64_t": "i64", "uint64_t": "u64"}
VIEW = np.dtype({"names": ["data", "length", "label"], "formats": ["<u8", "<i4", "<i4"],
                 "offsets": [0, 8, 12], "itemsize": 16})
LIST = np.dtype({"names": ["list", "reserved"], "formats": ["<u8", "<u8"], "offsets": [0, 8],
                 "itemsize": 16})


def _unknown(what, name, names):
    near = difflib.get_close_matches(name, list(names), n=1)
    return KeyError(f"no {what} \"{name}\"" + (f"; did you mean \"{near[0]}\"?" if near else ""))


@lru_cache(maxsize=None)
def dtype_of(type_name):
    """The numpy dtype of a record or struct of the tables, or of a scalar by its C name."""
    if type_name in _SCALAR_NAMES:
        return np.dtype(_SCALARS[_SCALAR_NAMES[type_name]])
    if type_name not in TYPES:
        raise _unknown("type", type_name, TYPES)
    t = TYPES[type_name]
    names, formats, offsets = [], [], []
    for f in t["fields"]:
        if f["shape"] == "view":
            base = VIEW
        elif f["shape"] == "list":
            base = LIST
        elif f["shape"] == "pointer":
            base = np.dtype("<u8")
        elif f["scalar"]:
            base = np.dtype(_SCALARS[f["scalar"]])
        else:
            base = dtype_of(f["type"])
        names.append(f["name"])
        formats.append((base, (f["count"],)) if f["count"] > 1 else base)
        offsets.append(f["offset"])
    return np.dtype({"names": names, "formats": formats, "offsets": offsets,
                     "itemsize": t["size"]})


def element_dtype(field):
    """The dtype of one element of a view or list field."""
    if field["scalar"]:
        return np.dtype(_SCALARS[field["scalar"]])
    if field["type"]:
        return dtype_of(field["type"])
    return np.dtype("u1")


def record_type(job):
    if job not in JOBS:
        raise _unknown("job", job, JOBS)
    return JOBS[job]["record"]


class Record(np.ndarray):
    """A job's record: a 0-d numpy structured array (``rec[()]`` is the structured scalar).

    Plain fields are set as numpy fields. A host-array field takes a C-contiguous numpy array
    without copying it, and a host-list field a :class:`scatterjobs.List`; the record keeps
    both alive while it refers to them.
    """

    def __new__(cls, job, **fields):
        record = np.zeros((), dtype_of(record_type(job))).view(cls)
        record.job = job
        record._keep = {}
        for name, value in fields.items():
            record[name] = value
        return record

    def __array_finalize__(self, obj):
        self.job = getattr(obj, "job", None)
        self._keep = getattr(obj, "_keep", {})

    def field(self, name):
        for f in TYPES[record_type(self.job)]["fields"]:
            if f["name"] == name:
                return f
        raise _unknown(f"field of {self.job}", name,
                       [f["name"] for f in TYPES[record_type(self.job)]["fields"]])

    def __setitem__(self, name, value):
        if not isinstance(name, str) or self.job is None:
            return super().__setitem__(name, value)
        f = self.field(name)
        if f["shape"] == "view" and value is not None and not isinstance(value, tuple):
            array = value if isinstance(value, np.ndarray) else None
            if array is None or not array.flags.c_contiguous:
                raise TypeError(f"{self.job}.{name}: a host array takes a C-contiguous numpy "
                                f"array, not {type(value).__name__}")
            element = element_dtype(f)
            if element.fields is None and array.dtype != element:
                raise TypeError(f"{self.job}.{name}: an array of {f['element']} takes dtype "
                                f"{element}, not {array.dtype}")
            if array.nbytes % element.itemsize:
                raise TypeError(f"{self.job}.{name}: {array.nbytes} bytes are not a whole "
                                f"number of {f['element']} ({element.itemsize} bytes)")
            self._keep[name] = array
            value = (array.ctypes.data, array.nbytes // element.itemsize, 0)
        elif f["shape"] == "list" and value is not None and not isinstance(value, tuple):
            from . import List
            if not isinstance(value, List):
                raise TypeError(f"{self.job}.{name}: a host list takes a scatterjobs.List, "
                                f"not {type(value).__name__}")
            if value.dtype.itemsize != element_dtype(f).itemsize:
                raise TypeError(f"{self.job}.{name}: a list of {f['element']} "
                                f"({element_dtype(f).itemsize} bytes), not of "
                                f"{value.dtype.itemsize}-byte elements")
            self._keep[name] = value
            value = (value.address, 0)
        elif value is None:
            self._keep.pop(name, None)
            value = np.zeros((), self.dtype[name])
        super().__setitem__(name, value)
