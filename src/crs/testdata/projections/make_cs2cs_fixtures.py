#!/usr/bin/env python3
"""Writes cs2cs_points.txt: reference coordinates computed by PROJ's cs2cs (Debian proj-bin).

For each projected EPSG system, three points inside its area of use (the centre of the area and
two points 40 % of the way towards opposite corners, 15 % for Cassini-Soldner) are converted from the system's base
geographic system to the projected system, on the same datum, so that no datum shift takes part.
Each line: "projected <code> <lon> <lat> <x> <y>", longitude and latitude in the base system's
angular unit about its prime meridian, x the east/west axis and y the north/south axis of the
projected system, whatever order the EPSG definition gives them.

For each geographic system the same points are converted to geocentric coordinates of its datum
at a height of 250 m: "geocentric <code> <lon> <lat> <h> <X> <Y> <Z>".

Run: python3 make_cs2cs_fixtures.py > cs2cs_points.txt (PROJ 9.1.1 made the committed file).
"""
import json
import math
import subprocess
import sys

PROJECTED = [
    # UTM and transverse Mercator
    32633, 32756, 25832, 26917, 32601, 27700, 2193, 31467, 3006, 28355,
    # transverse Mercator (south orientated)
    2048, 2053,
    # Lambert conic conformal 1SP, 2SP
    27572, 24200, 2062, 2154, 3347, 2264, 2227, 31370,
    # polar stereographic A, B, C
    32661, 32761, 5041, 3031, 3413, 3995, 3032, 2985, 2986,
    # oblique stereographic
    28992, 2953, 31600, 3844,
    # Hotine oblique Mercator A and B
    3079, 3375, 29873, 2057, 3376,
    # Krovak and Krovak north orientated
    5513, 5514, 2065,
    # Cassini-Soldner
    3068, 30200, 28191,
    # Mercator A, B and pseudo-Mercator
    3395, 3002, 3388, 3857,
    # Albers equal area
    5070, 3577,
]
GEOGRAPHIC = [4326, 4258, 4269, 4807, 4156]


def run(cmd, text=""):
    return subprocess.run(cmd, input=text, capture_output=True, text=True, check=True).stdout


def info(code):
    return json.loads(run(["projinfo", f"EPSG:{code}", "-o", "PROJJSON", "-q"]))


def sample_points(j, spread=0.4):
    b = j["bbox"]
    s, w, n, e = b["south_latitude"], b["west_longitude"], b["north_latitude"], b["east_longitude"]
    if e < w:
        e += 360
    lat_c, lon_c = (s + n) / 2, (w + e) / 2
    pts = [(lat_c, lon_c), (lat_c + (n - lat_c) * spread, lon_c + (e - lon_c) * spread),
           (lat_c - (lat_c - s) * spread, lon_c - (lon_c - w) * spread)]
    return [(la, ((lo + 180) % 360) - 180) for la, lo in pts]


def angle_in_degrees(value):
    if isinstance(value, dict):
        unit = value.get("unit", "degree")
        name = unit if isinstance(unit, str) else unit.get("name", "")
        return value["value"] * (0.9 if "grad" in name.lower() else 1)
    return value


def prime_meridian(geographic):
    datum = geographic["datum"] if "datum" in geographic else geographic["datum_ensemble"]
    pm = datum.get("prime_meridian") or geographic.get("prime_meridian")
    return angle_in_degrees(pm["longitude"]) if pm else 0.0


def unit_in_degrees(geographic):
    unit = geographic["coordinate_system"]["axis"][0].get("unit", "degree")
    name = unit if isinstance(unit, str) else unit.get("name", "")
    return 0.9 if "grad" in name.lower() else 1.0


def ellipsoid_args(geographic):
    datum = geographic["datum"] if "datum" in geographic else geographic["datum_ensemble"]
    ell = datum["ellipsoid"]
    value = lambda v: v["value"] if isinstance(v, dict) else v
    if "inverse_flattening" in ell:
        return [f"+a={value(ell['semi_major_axis'])}", f"+rf={ell['inverse_flattening']}"]
    return [f"+a={value(ell['semi_major_axis'])}", f"+b={value(ell['semi_minor_axis'])}"]


def polar_stereographic_c(j, bj, text):
    """PROJ 9.1 has no variant C; its stere with the standard parallel gives the same map, and
    the false origin (standard parallel on the longitude of origin) is applied here from PROJ's
    own value there. Output lines in the order of the EPSG axes (easting, northing)."""
    p = {q["id"]["code"]: q["value"] for q in j["conversion"]["parameters"]}
    lat_ts, lon0, fe, fn = p[8832], p[8833], p[8826], p[8827]
    pole = 90 if lat_ts > 0 else -90
    ell = ellipsoid_args(bj)
    stere = ["+proj=stere", f"+lat_0={pole}", f"+lat_ts={lat_ts}", f"+lon_0={lon0}", *ell]
    cmd = ["cs2cs", "-f", "%.6f", "+proj=longlat", *ell, "+to", *stere]
    origin = run(cmd, f"{lon0} {lat_ts}\n").split()
    y_false = float(origin[1])
    swapped = "".join(f"{line.split()[1]} {line.split()[0]}\n" for line in text.splitlines())
    out = []
    for line in run(cmd, swapped).splitlines():
        x, y = map(float, line.split()[:2])
        out.append(f"{fe + x:.6f} {fn + y - y_false:.6f}")
    return out


def axis_order(j):
    names = [a["name"].lower() for a in j["coordinate_system"]["axis"]]
    xi = next(i for i, n in enumerate(names) if "east" in n or "west" in n or n == "y")
    return xi, 1 - xi


def main():
    for code in PROJECTED:
        j = info(code)
        base = j["base_crs"]["id"]["code"]
        bj = info(base)
        # PROJ's Cassini-Soldner is the EPSG series, which parts from the exact projection by
        # about a millimetre some 100 km from the central meridian: keep its points closer.
        cassini = j["conversion"]["method"]["id"]["code"] == 9806
        pts = sample_points(j, 0.15 if cassini else 0.4)
        pm = prime_meridian(bj)
        factor = unit_in_degrees(bj)
        # cs2cs reads geographic input as degrees about the prime meridian, latitude first.
        text = "".join(f"{la:.9f} {lo - pm:.9f}\n" for la, lo in pts)
        if j["conversion"]["method"]["id"]["code"] == 9830:
            out = polar_stereographic_c(j, bj, text)
        else:
            out = run(["cs2cs", "-f", "%.6f", f"EPSG:{base}", f"EPSG:{code}"], text).split("\n")
        xi, yi = axis_order(j)
        for (la, lo), line in zip(pts, out):
            v = line.split()
            print(f"projected {code} {(lo - pm) / factor:.10f} {la / factor:.10f} {v[xi]} {v[yi]}")
    for code in GEOGRAPHIC:
        j = info(code)
        pts = sample_points(j)
        pm = prime_meridian(j)
        factor = unit_in_degrees(j)
        # PROJ's geocentric conversion on the same ellipsoid, without prime meridian, fed with
        # longitudes about the system's own prime meridian: the datum's own geocentric frame,
        # whose X axis runs through that meridian. PROJ strings take longitude first.
        ell = ellipsoid_args(j)
        text = "".join(f"{lo - pm:.9f} {la:.9f} 250\n" for la, lo in pts)
        out = run(["cs2cs", "-f", "%.6f", "+proj=longlat", *ell, "+to", "+proj=geocent", *ell],
                  text).split("\n")
        for (la, lo), line in zip(pts, out):
            X, Y, Z = line.split()[:3]
            print(f"geocentric {code} {(lo - pm) / factor:.10f} {la / factor:.10f} 250 {X} {Y} {Z}")


if __name__ == "__main__":
    main()
