"""World bakes: a pass over a whole world, one task per tile on Dask distributed, the
instances into a zarr store, and one world hash that does not depend on the tiling or on
where the tiles ran (docs/world-bake.md says what that takes).

    python3 -m scatterjobs.world PASS --tiles 4x4 --workers 4 --store world.zarr

Every tile task bakes the pass with the whole world's scene (terrain, shapes, masks, meshes:
the same for every tile) and only the grid cells of its own rectangle, at the world grid's
coordinates and cursors. Its instances go to the store as one array a kind (one chunk each),
written under a temporary name and renamed into place, so a task that dies or runs twice
leaves one copy. The store itself is built at a temporary path and moved into place when
every tile is in; a failed bake leaves nothing behind.

The world hash: each instance's 68 bytes hashed with XXH3 seeded by its kind's index, summed
modulo 2^64 per kind (a sum does not depend on the order, and counts every copy), then XXH3
of the kind count and every kind's (instances, sum) in the pass's order.
"""
import argparse
import json
import os
import shutil
import signal
import sys
import threading
import time
import uuid
from pathlib import Path

import numpy as np

import scatterjobs
from scatterjobs import _core
from scatterjobs.records import dtype_of

__all__ = ["bake_world", "WorldError", "WorldHash", "tile_regions"]

_MASK = (1 << 64) - 1


class WorldError(RuntimeError):
    """A world bake that failed: names the tile and the reason."""


class WorldHash(str):
    """The world hash (16 hex digits), with what the bake did: tiles, candidates,
    instances per kind, seconds."""


def _load(pass_file_or_dict, overrides):
    if isinstance(pass_file_or_dict, dict):
        data, name = json.loads(json.dumps(pass_file_or_dict)), "<dict>"
    else:
        name = os.fspath(pass_file_or_dict)
        with open(name) as f:
            data = json.load(f)
    data.setdefault("scene", {}).update(overrides)
    return data, name


def tile_regions(extent, tiles):
    """The rectangles (x0, z0, x1, z1) of an nx x nz tiling of a square world, row by row."""
    nx, nz = tiles
    if nx < 1 or nz < 1:
        raise WorldError(f"tiles: {nx} x {nz}: at least one tile each way")
    edges = lambda n: [float(np.float32(extent * i / n)) for i in range(n + 1)]
    ex, ez = edges(nx), edges(nz)
    return [((tx, tz), (ex[tx], ez[tz], ex[tx + 1], ez[tz + 1]))
            for tz in range(nz) for tx in range(nx)]


# ---- The task, in a worker process ---------------------------------------------------------

_state = {}
_lock = threading.Lock()  # one host a process: its tiles bake one after the other


def _library(threads):
    if "library" not in _state:
        host = scatterjobs.Host(threads)
        _state["library"] = scatterjobs.Library(host=host)
    return _state["library"]


def _tile_task(text, name, kinds, tile, region, threads, work, fault=None):
    tx, tz = tile
    label = f"tile ({tx}, {tz}) [{region[0]:g}..{region[2]:g} x {region[1]:g}..{region[3]:g}]"
    try:
        with _lock:
            return _bake_tile(text, name, kinds, tile, region, threads, Path(work), fault, label)
    except WorldError:
        raise
    except Exception as e:  # the pass's, the host's or the store's refusal, named by its tile
        raise WorldError(f"{label}: {e}") from None


def _bake_tile(text, name, kinds, tile, region, threads, work, fault, label):
    import zarr

    tx, tz = tile
    start = time.perf_counter()
    result = scatterjobs.bake(json.loads(text), library=_library(threads), region=region,
                              file=name)
    seconds = time.perf_counter() - start
    written = time.perf_counter()
    temporary = work / "tiles" / f".{tx}_{tz}.{uuid.uuid4().hex}"
    group = zarr.open_group(str(temporary), mode="w")
    counts, sums = [], []
    for index, kind in enumerate(kinds):
        k = result.kinds.get(kind)
        records = k.instances if k is not None else np.zeros(0, dtype_of("InstanceRecord"))
        rows = np.ascontiguousarray(records).view(np.float32).reshape(-1, 17)
        group.create_dataset(kind, data=rows, chunks=(max(len(rows), 1), 17), overwrite=True)
        counts.append(len(rows))
        sums.append(int(_core.row_hashes(records, 68, index).sum(dtype=np.uint64)))
        if fault == ("kill", tile) and not (work / f".killed-{tx}_{tz}").exists():
            # Tests: this worker process dies with its tile half-written, once.
            (work / f".killed-{tx}_{tz}").touch()
            os.kill(os.getpid(), signal.SIGKILL)
    group.attrs.update({"tile": [tx, tz], "region": list(region), "counts": counts,
                        "sums": [str(s) for s in sums]})
    if not (work / ".alive").exists():
        shutil.rmtree(work, ignore_errors=True)  # the bake failed meanwhile: leave nothing
        raise WorldError(f"{label}: the bake was abandoned")
    try:
        os.rename(temporary, work / "tiles" / f"{tx}_{tz}")
    except OSError:
        shutil.rmtree(temporary, ignore_errors=True)  # another run of this tile came first
    candidates = sum(k.candidates for k in result.kinds.values())
    return {"tile": tile, "counts": counts, "sums": sums, "candidates": candidates,
            "seconds": seconds, "write_seconds": time.perf_counter() - written}


# ---- The bake --------------------------------------------------------------------------------

def _bar(done, total, out):
    width = 30
    filled = width * done // total
    out.write(f"\r[{'#' * filled}{'.' * (width - filled)}] {done}/{total} tiles")
    if done == total:
        out.write("\n")
    out.flush()


def bake_world(pass_file_or_dict, tiles=(4, 4), client=None, store="world.zarr", workers=4,
               threads=None, scheduler=None, progress=False, _fault=None, **overrides):
    """Bakes a world tile by tile on Dask distributed and returns its hash (a WorldHash).

    `client`: a distributed.Client to run on; else `scheduler` (an address such as
    tcp://host:8786) to join; else a LocalCluster of `workers` processes is started for this
    bake, each host with `threads` worker threads (default: this machine's hardware threads
    shared out for a local cluster, all of its machine's otherwise). Keyword
    overrides set scene fields as in scatterjobs.bake. The store at `store` is replaced only
    when every tile is baked."""
    from distributed import Client, LocalCluster, as_completed
    import zarr

    data, name = _load(pass_file_or_dict, overrides)
    kinds = [k.get("name", f"kind{i}") for i, k in enumerate(data.get("kinds", []))]
    extent = float(data["scene"].get("extent", 2048))
    regions = tile_regions(extent, tiles)
    text = json.dumps(data)
    if threads is None:
        # A local cluster shares this machine out; elsewhere each host takes its machine's
        # hardware threads (give `threads` when a machine runs several worker processes).
        local = client is None and not scheduler
        threads = max(1, (os.cpu_count() or 1) // max(1, workers)) if local else 0

    store = Path(store).absolute()
    work = store.with_name(f"{store.name}.partial-{uuid.uuid4().hex[:8]}")
    root = zarr.open_group(str(work), mode="w")
    root.create_group("tiles")
    (work / ".alive").touch()

    own = []
    start = time.perf_counter()
    try:
        if client is None:
            if scheduler:
                client = Client(scheduler)
            else:
                cluster = LocalCluster(n_workers=workers, threads_per_worker=1, processes=True,
                                       dashboard_address=":0")
                own.append(cluster)
                client = Client(cluster)
            own.insert(0, client)
        start = time.perf_counter()
        futures = [client.submit(_tile_task, text, name, kinds, tile, region, threads, str(work),
                                 _fault, key=f"tile-{tile[0]}-{tile[1]}-{uuid.uuid4().hex[:8]}",
                                 pure=False)
                   for tile, region in regions]
        results = []
        try:
            for done, future in enumerate(as_completed(futures), 1):
                results.append(future.result())
                if progress:
                    _bar(done, len(futures), sys.stderr)
        except BaseException:
            client.cancel(futures)
            raise
        seconds = time.perf_counter() - start
    except BaseException as e:
        (work / ".alive").unlink(missing_ok=True)
        shutil.rmtree(work, ignore_errors=True)
        if isinstance(e, WorldError):
            raise WorldError(str(e)) from None
        if type(e).__name__ == "KilledWorker":
            raise WorldError(f"a tile's worker died too often: {e}") from None
        raise
    finally:
        for o in own:
            o.close()

    counts, sums = [0] * len(kinds), [0] * len(kinds)
    for r in results:
        for k in range(len(kinds)):
            counts[k] += r["counts"][k]
            sums[k] = (sums[k] + r["sums"][k]) & _MASK
    words = [len(kinds)] + [w for k in range(len(kinds)) for w in (counts[k], sums[k])]
    digest = f"{_core.xxh3(np.array(words, dtype='<u8')):016x}"

    # Leftovers of runs that died before their rename, then the store into place.
    for p in (work / "tiles").iterdir():
        if p.name.startswith("."):
            shutil.rmtree(p, ignore_errors=True)
    for p in work.glob(".killed-*"):
        p.unlink()
    (work / ".alive").unlink()
    root.attrs.update({"pass": name, "hash": digest, "tiles": list(tiles), "kinds": kinds,
                       "instances": dict(zip(kinds, counts)), "extent": extent})
    old = store.with_name(f"{store.name}.old-{uuid.uuid4().hex[:8]}")
    if store.exists():
        os.rename(store, old)
    os.rename(work, store)
    shutil.rmtree(old, ignore_errors=True)

    h = WorldHash(digest)
    h.tiles = len(regions)
    h.candidates = sum(r["candidates"] for r in results)
    h.instances = dict(zip(kinds, counts))
    h.seconds = seconds
    h.tile_seconds = sum(r["seconds"] for r in results)  # inside the tiles' bakes
    h.write_seconds = sum(r["write_seconds"] for r in results)  # writing their arrays
    return h


def world_instances(store, kind):
    """Every instance of a kind in a world store, as (n, 17) float32 rows (the 4 x 4 matrix
    column by column, then the distance factor), tile by tile in row order."""
    import zarr
    root = zarr.open_group(str(store), mode="r")
    parts = [root["tiles"][t][kind][:] for t in sorted(root["tiles"].group_keys(),
                                                        key=lambda s: tuple(map(int, s.split("_")))[::-1])]
    return np.concatenate(parts) if parts else np.zeros((0, 17), np.float32)


def main(argv=None):
    parser = argparse.ArgumentParser(prog="python3 -m scatterjobs.world",
                                     description="Bakes a pass over a world, one Dask task per tile.")
    parser.add_argument("pass_file")
    parser.add_argument("--tiles", default="4x4", help="NXxNZ (default 4x4)")
    parser.add_argument("--workers", type=int, default=4, help="local worker processes")
    parser.add_argument("--threads", type=int, default=None, help="host threads a process")
    parser.add_argument("--store", default="world.zarr")
    parser.add_argument("--scheduler", default=None, help="join a cluster: tcp://host:port")
    parser.add_argument("--set", action="append", default=[], metavar="FIELD=VALUE",
                        help="override a scene field (JSON value), e.g. --set samples=513")
    args = parser.parse_args(argv)
    try:
        nx, nz = (int(v) for v in args.tiles.lower().split("x"))
    except ValueError:
        parser.error(f"--tiles: expected NXxNZ such as 4x4, got {args.tiles!r}")
    overrides = {}
    for s in args.set:
        key, _, value = s.partition("=")
        try:
            overrides[key] = json.loads(value)
        except json.JSONDecodeError:
            parser.error(f"--set {s}: the value is not JSON")
    try:
        # By the module's name, so the workers import the task rather than unpickle __main__.
        from scatterjobs.world import bake_world as bake
        h = bake(args.pass_file, tiles=(nx, nz), store=args.store, workers=args.workers,
                       threads=args.threads, scheduler=args.scheduler, progress=True, **overrides)
    except (WorldError, OSError, KeyError, json.JSONDecodeError) as e:
        print(f"scatterjobs.world: {e}", file=sys.stderr)
        return 1
    total = sum(h.instances.values())
    print(f"{h.tiles} tiles, {h.candidates} candidates, {total} instances in {h.seconds:.2f} s "
          f"into {args.store}")
    print(f"world hash: {h}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
