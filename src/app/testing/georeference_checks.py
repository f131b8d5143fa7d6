#!/usr/bin/env python3
# Test support: whether the main job's model.obj and dense_cloud.ply lie where its dem.tif says
# the ground is, as a user checks it: each file's coordinates plus the shift of georeference.json
# are coordinates in its system, which PROJ (GDAL's osr bindings, python3-gdal) carries into the
# DEM's own, where the point's height is compared with the DEM's around it. The PLY (binary, as
# the job writes it) and the OBJ's vertices are read here, with no reader of ours.
#
#   georeference_checks.py OUTPUT
#
# Prints one "name value" line each:
#   shift_e, shift_n, shift_h   the shift georeference.json states, metres
#   dem_cell_m                  the longer side of a DEM cell at its centre, metres
# and for WHAT in cloud (dense_cloud.ply) and model (model.obj):
#   WHAT_points                 the points (vertices) the file holds
#   WHAT_on_dem                 share of them that fall on a DEM cell holding a height
#   WHAT_p90_dz                 90th percentile, over those, of how far a point's height lies
#                               outside the heights of the 3 x 3 cells around it: 0 for a point
#                               within a cell of where the DEM has its height (NaN for none)
# Ends with a message and no lines when georeference.json or a file cannot be read.

import json
import math
import os
import sys
import warnings

import numpy as np
from osgeo import gdal, osr

PLY_TYPES = {"char": "i1", "int8": "i1", "uchar": "u1", "uint8": "u1", "short": "i2",
             "int16": "i2", "ushort": "u2", "uint16": "u2", "int": "i4", "int32": "i4",
             "uint": "u4", "uint32": "u4", "float": "f4", "float32": "f4", "double": "f8",
             "float64": "f8"}


def fail(message):
    sys.exit("georeference_checks.py: " + message)


def ply_points(path):
    """The x, y, z of a PLY's vertices (n x 3, float64); the vertex element must come first."""
    with open(path, "rb") as f:
        data = f.read()
    end = data.find(b"end_header\n")
    if not data.startswith(b"ply\n") or end < 0:
        fail(path + " is no PLY file")
    header = data[:end].decode("ascii").splitlines()
    body = data[end + len(b"end_header\n"):]
    form, count, fields, element = None, None, [], None
    for line in header[1:]:
        words = line.split()
        if words[0] == "format":
            form = words[1]
        elif words[0] == "element":
            element = words[1]
            if element == "vertex":
                count = int(words[2])
            elif count is None:
                fail(path + ": its vertices are not its first element")
        elif words[0] == "property" and element == "vertex":
            if words[1] == "list" or words[1] not in PLY_TYPES:
                fail(path + ": vertex property %s is not read here" % " ".join(words[1:]))
            fields.append((words[2], PLY_TYPES[words[1]]))
    if count is None:
        fail(path + " holds no vertices")
    order = {"binary_little_endian": "<", "binary_big_endian": ">"}.get(form)
    if order is None:
        fail(path + ": format %s is not read here" % form)
    dtype = np.dtype([(name, order + kind) for name, kind in fields])
    if len(body) < count * dtype.itemsize:
        fail(path + " is shorter than its %d vertices" % count)
    vertices = np.frombuffer(body, dtype=dtype, count=count)
    return np.stack([vertices[axis].astype(np.float64) for axis in "xyz"], axis=1)


def obj_points(path):
    """The x, y, z of an OBJ's vertices (n x 3, float64)."""
    points = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("v "):
                points.append([float(v) for v in line.split()[1:4]])
    return np.array(points).reshape(-1, 3)


def transformer(source, target):
    for srs in (source, target):
        srs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)  # x east, y north
    return osr.CoordinateTransformation(source, target)


def dem_system(dem):
    system = osr.SpatialReference()
    system.ImportFromWkt(dem.GetProjectionRef())
    return system


def neighbourhood_range(heights):
    """The lowest and the highest height of each cell's 3 x 3 neighbourhood (NaN where it holds
    none): a point that lies within a cell of where it should, horizontally, lies between them."""
    h, w = heights.shape
    padded = np.pad(heights, 1, constant_values=np.nan)
    stack = np.stack([padded[i:i + h, j:j + w] for i in range(3) for j in range(3)])
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)  # neighbourhoods without heights
        return np.nanmin(stack, axis=0), np.nanmax(stack, axis=0)


def on_dem(points, system, dem):
    """For `points` in `system`: whether each falls on a DEM cell holding a height, and how far
    its height lies outside the heights of that cell's 3 x 3 neighbourhood (0 between them, NaN
    off the DEM)."""
    band = dem.GetRasterBand(1)
    heights = band.ReadAsArray().astype(np.float64)
    heights[heights == band.GetNoDataValue()] = np.nan
    low, high = neighbourhood_range(heights)
    g = dem.GetGeoTransform()
    to_dem = transformer(system, dem_system(dem))
    placed = np.array(to_dem.TransformPoints(points[:, :2].tolist()))[:, :2] if len(points) \
        else np.zeros((0, 2))
    columns = np.floor((placed[:, 0] - g[0]) / g[1]).astype(np.int64)
    rows = np.floor((placed[:, 1] - g[3]) / g[5]).astype(np.int64)
    inside = (columns >= 0) & (rows >= 0) & (columns < heights.shape[1]) & \
        (rows < heights.shape[0])
    held = np.zeros(len(points), dtype=bool)
    held[inside] = ~np.isnan(heights[rows[inside], columns[inside]])
    z = points[:, 2]
    dz = np.full(len(points), np.nan)
    r, c = rows[held], columns[held]
    dz[held] = np.maximum(np.maximum(low[r, c] - z[held], z[held] - high[r, c]), 0.0)
    return held, dz


def cell_size(system, dem):
    """The longer side, in metres of `system`, of the DEM's centre cell."""
    g = dem.GetGeoTransform()
    to_metres = transformer(dem_system(dem), system)
    c, r = dem.RasterXSize // 2, dem.RasterYSize // 2
    corners = [(g[0] + (c + i) * g[1], g[3] + (r + j) * g[5]) for i, j in ((0, 0), (1, 0), (0, 1))]
    (x0, y0, _), (x1, y1, _), (x2, y2, _) = to_metres.TransformPoints(corners)
    return max(math.hypot(x1 - x0, y1 - y0), math.hypot(x2 - x0, y2 - y0))


def main(argv):
    if len(argv) != 2:
        sys.exit("usage: georeference_checks.py OUTPUT")
    output = argv[1]
    path = os.path.join(output, "georeference.json")
    try:
        with open(path, encoding="utf-8") as f:
            georeference = json.load(f)
        shift = np.array([float(v) for v in georeference["shift"]])
        crs = georeference["crs"]
    except (OSError, ValueError, KeyError, TypeError) as e:
        fail("%s cannot be read (%s)" % (path, e))
    if shift.shape != (3,):
        fail(path + ": its shift is not three numbers")
    system = osr.SpatialReference()
    if system.SetFromUserInput(crs) != 0:
        fail("%s: %s names no system PROJ knows" % (path, crs))
    dem = gdal.Open(os.path.join(output, "dem.tif"))
    if dem is None:
        fail("cannot open " + os.path.join(output, "dem.tif"))
    figures = [("shift_e", shift[0]), ("shift_n", shift[1]), ("shift_h", shift[2]),
               ("dem_cell_m", cell_size(system, dem))]
    for what, points in (("cloud", ply_points(os.path.join(output, "dense_cloud.ply"))),
                         ("model", obj_points(os.path.join(output, "model.obj")))):
        held, dz = on_dem(points + shift, system, dem)
        off = dz[held]
        figures += [(what + "_points", len(points)),
                    (what + "_on_dem", held.mean() if len(points) else 0.0),
                    (what + "_p90_dz", np.percentile(off, 90) if len(off) else math.nan)]
    for name, value in figures:
        print("%s %.6f" % (name, value))


if __name__ == "__main__":
    main(sys.argv)
