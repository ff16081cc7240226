#!/usr/bin/python3
"""Writes the file-based example pass's small inputs into examples/passes/files/:

  heightmap.png   257 x 257 samples, 16-bit greyscale: smooth hills and a basin that holds the lake
  density.png     256 x 256 pixels, 8-bit greyscale: where plants grow densely (0 in the lake)
  shapes.geojson  the areas "lake" and "field" and the chain "road"

The terrain is 512 x 512 world units from (0, 0): heightmap column c is x = 2c, row r is
z = 2r; the mask is stretched over the same rectangle. Heights are 0..1 (times the tile's
height scale). Deterministic: the same files on every run (Debian: python3-numpy, python3-pil).
"""
import json
import math
import pathlib

import numpy as np
from PIL import Image

EXTENT = 512.0
SAMPLES = 257
MASK = 256
LAKE = (170.0, 330.0)  # basin centre, world x and z
LAKE_RADIUS = 55.0
WATER_LEVEL = 0.3     # height (0..1) of the lake's surface

out = pathlib.Path(__file__).resolve().parent.parent / "examples" / "passes" / "files"


def terrain(x, z):
    """Heights 0..1 over world x, z: rolling hills, a ridge along the north, the lake's basin."""
    hills = (0.5
             + 0.12 * np.sin(x / 61.0) * np.cos(z / 47.0)
             + 0.08 * np.sin((x + 2.0 * z) / 83.0)
             + 0.05 * np.cos((3.0 * x - z) / 37.0))
    ridge = 0.25 * np.exp(-((z - 470.0) / 60.0) ** 2)
    d2 = (x - LAKE[0]) ** 2 + (z - LAKE[1]) ** 2
    basin = 0.42 * np.exp(-d2 / (2.0 * (LAKE_RADIUS * 0.8) ** 2))
    return np.clip(hills + ridge - basin, 0.0, 1.0)


def main():
    out.mkdir(parents=True, exist_ok=True)
    coords = np.arange(SAMPLES) * (EXTENT / (SAMPLES - 1))
    x, z = np.meshgrid(coords, coords)  # rows are z, columns x
    heights = terrain(x, z)
    Image.fromarray(np.round(heights * 65535.0).astype(np.uint16)).save(out / "heightmap.png",
                                                                        optimize=True)

    centres = (np.arange(MASK) + 0.5) * (EXTENT / MASK)
    mx, mz = np.meshgrid(centres, centres)
    density = 0.55 + 0.3 * np.sin(mx / 41.0 + 1.0) * np.sin(mz / 29.0) + 0.15 * np.cos(mx / 97.0)
    in_lake = (mx - LAKE[0]) ** 2 + (mz - LAKE[1]) ** 2 < LAKE_RADIUS ** 2
    density[in_lake] = 0.0
    Image.fromarray(np.round(np.clip(density, 0.0, 1.0) * 255.0).astype(np.uint8)).save(
        out / "density.png", optimize=True)

    def ring(points):
        points = [[round(px, 1), round(pz, 1)] for px, pz in points]
        return points + [points[0]]  # GeoJSON rings are closed

    lake = ring((LAKE[0] + LAKE_RADIUS * math.cos(a) * (1.0 + 0.12 * math.sin(3 * a)),
                 LAKE[1] + LAKE_RADIUS * math.sin(a) * (1.0 + 0.12 * math.sin(3 * a)))
                for a in (2.0 * math.pi * i / 16 for i in range(16)))
    field = ring([(300.0, 60.0), (440.0, 80.0), (430.0, 200.0), (290.0, 185.0)])
    road = [[round(px, 1), round(pz, 1)] for px, pz in
            ((8.0 + 62.0 * i, 250.0 - 70.0 * math.sin(i * 0.8) + 10.0 * i) for i in range(9))]

    def feature(name, geometry_type, coordinates):
        return {"type": "Feature", "properties": {"name": name},
                "geometry": {"type": geometry_type, "coordinates": coordinates}}

    shapes = {"type": "FeatureCollection", "features": [
        feature("lake", "Polygon", [lake]),
        feature("field", "Polygon", [field]),
        feature("road", "LineString", road),
    ]}
    # One feature a line: small, and a diff shows which shape changed.
    lines = [json.dumps(f, separators=(", ", ": ")) for f in shapes["features"]]
    (out / "shapes.geojson").write_text('{"type": "FeatureCollection", "features": [\n  ' +
                                        ",\n  ".join(lines) + "\n]}\n")
    print(f"wrote {out}: heightmap.png, density.png, shapes.geojson (water level {WATER_LEVEL})")


if __name__ == "__main__":
    main()
