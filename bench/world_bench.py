#!/usr/bin/env python3
"""World bake benchmark: a 4 x 4 km world (examples/passes/world.json: 16 tiles, grass at the
default pass's 1.25 m cells) on a LocalCluster of worker processes against one process.

    PYTHONPATH=build/dev/python /usr/bin/python3 bench/world_bench.py [--processes 4 --threads 3]

Three ways, each timed from the first tile submitted to the last one in (the cluster's own
start is timed apart):
  whole     one process, one host of processes x threads workers, the world as one tile
  tiles     the same process and host, the 16 tiles one after the other (what tiling costs:
            every tile builds the whole world's terrain)
  cluster   bake_world on processes x threads, the store written
The cluster's overhead is the share of its process time not spent inside the tiles' bakes:
1 - (sum of tile bake seconds) / (processes x wall seconds).
"""
import argparse
import json
import os
import shutil
import sys
import tempfile
import time
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]


def size_of(path):
    return sum(p.stat().st_size for p in Path(path).rglob("*") if p.is_file())


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--pass", dest="pass_file", default=str(ROOT / "examples/passes/world.json"))
    parser.add_argument("--tiles", default="4x4")
    parser.add_argument("--processes", type=int, default=4)
    parser.add_argument("--threads", type=int, default=3)
    parser.add_argument("--repeat", type=int, default=2, help="best of this many runs each way")
    args = parser.parse_args()
    nx, nz = (int(v) for v in args.tiles.split("x"))
    workers = args.processes * args.threads

    import scatterjobs as sj
    from scatterjobs.world import bake_world, tile_regions
    from distributed import Client, LocalCluster

    data = json.loads(Path(args.pass_file).read_text())
    extent = float(data["scene"]["extent"])
    regions = tile_regions(extent, (nx, nz))
    rows = []

    def report(name, seconds, tiles, candidates, instances, extra=""):
        rows.append((name, seconds, tiles, candidates, instances, extra))

    host = sj.Host(workers)
    lib = sj.Library(host=host)
    best = None
    for _ in range(args.repeat):
        start = time.perf_counter()
        r = sj.bake(data, library=lib, region=(0, 0, extent, extent))
        seconds = time.perf_counter() - start
        if best is None or seconds < best[0]:
            best = (seconds, r)
    seconds, r = best
    whole_hash = r.hash
    report("whole (1 process)", seconds, len(regions), r.candidates, sum(len(k.instances) for k in r.kinds.values()),
           f"{workers} host workers")

    best = None
    for _ in range(args.repeat):
        start = time.perf_counter()
        candidates = instances = 0
        for _, region in regions:
            t = sj.bake(data, library=lib, region=region)
            candidates += t.candidates
            instances += sum(len(k.instances) for k in t.kinds.values())
        seconds = time.perf_counter() - start
        if best is None or seconds < best[0]:
            best = (seconds, candidates, instances)
    report("tiles (1 process)", best[0], len(regions), best[1], best[2], f"{workers} host workers")
    del lib
    host.close()
    del host

    work = Path(tempfile.mkdtemp(prefix="world-bench-"))
    try:
        start = time.perf_counter()
        cluster = LocalCluster(n_workers=args.processes, threads_per_worker=1, processes=True,
                               dashboard_address=":0")
        client = Client(cluster)
        startup = time.perf_counter() - start
        best = None
        for k in range(args.repeat):
            h = bake_world(data, tiles=(nx, nz), client=client, threads=args.threads,
                           store=work / f"world{k}.zarr")
            if best is None or h.seconds < best.seconds:
                best = h
        store_bytes = size_of(work / "world0.zarr")
        client.close()
        cluster.close()
    finally:
        shutil.rmtree(work, ignore_errors=True)
    overhead = 1 - best.tile_seconds / (args.processes * best.seconds)
    report("cluster", best.seconds, best.tiles, best.candidates, sum(best.instances.values()),
           f"{args.processes} processes x {args.threads} threads; overhead {overhead:.0%}")

    print(f"world {args.pass_file}: {extent:g} units a side, {nx} x {nz} tiles; "
          f"{os.cpu_count()} hardware threads (a shared machine)")
    print("tiles/s: the world's tiles (baked as one for `whole`) per second")
    print(f"{'way':<20} {'s':>7} {'tiles/s':>8} {'Mcand/s':>8} {'Minst/s':>8}  notes")
    for name, seconds, tiles, candidates, instances, extra in rows:
        print(f"{name:<20} {seconds:7.2f} {tiles / seconds:8.2f} {candidates / seconds / 1e6:8.2f} "
              f"{instances / seconds / 1e6:8.2f}  {extra}")
    print(f"cluster start {startup:.2f} s; tile bake {best.tile_seconds / best.tiles:.2f} s a tile "
          f"inside its process, {best.write_seconds / best.tiles:.2f} s writing it; store {store_bytes / 1e6:.1f} MB, {store_bytes / best.tiles / 1e6:.2f} MB a tile; "
          f"{sum(best.instances.values())} instances, {best.candidates} candidates")
    print(f"whole-world pass hash {whole_hash}; world hash {best}")


if __name__ == "__main__":
    sys.exit(main())
