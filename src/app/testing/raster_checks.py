#!/usr/bin/env python3
# Test support: what a user sees in a DEM and the orthomosaic built on it, read with GDAL's
# Python bindings (python3-gdal), an independent reader of both GeoTIFFs.
#
#   raster_checks.py DEM.tif ORTHOMOSAIC.tif
#
# Prints one "name value" line each:
#   dem_valid      share of the DEM's cells that hold a height
#   covered        share of those cells whose centre falls on a mosaic pixel of non-zero alpha
#   mosaic_alpha   share of the mosaic's pixels of non-zero alpha
#   block_spread   the spread (largest less smallest) of the median heights of the DEM's 3 x 3
#                  blocks that hold heights in at least a fifth of their cells: 0 for level
#                  ground whatever stands on it, the rise across the DEM for a ramp

import sys

import numpy as np
from osgeo import gdal


def main(argv):
    if len(argv) != 3:
        sys.exit("usage: raster_checks.py DEM.tif ORTHOMOSAIC.tif")
    dem = gdal.Open(argv[1])
    mosaic = gdal.Open(argv[2])
    if dem is None or mosaic is None:
        sys.exit("raster_checks.py: cannot open " + (argv[1] if dem is None else argv[2]))
    band = dem.GetRasterBand(1)
    heights = band.ReadAsArray()
    valid = heights != band.GetNoDataValue()
    g = dem.GetGeoTransform()
    m = mosaic.GetGeoTransform()
    alpha = mosaic.GetRasterBand(mosaic.RasterCount).ReadAsArray()

    rows, columns = np.nonzero(valid)
    x = g[0] + (columns + 0.5) * g[1]
    y = g[3] + (rows + 0.5) * g[5]
    mc = np.floor((x - m[0]) / m[1]).astype(np.int64)
    mr = np.floor((y - m[3]) / m[5]).astype(np.int64)
    inside = (mc >= 0) & (mr >= 0) & (mc < alpha.shape[1]) & (mr < alpha.shape[0])
    hit = np.zeros(len(mc), dtype=bool)
    hit[inside] = alpha[mr[inside], mc[inside]] > 0

    medians = []
    h, w = heights.shape
    for i in range(3):
        for j in range(3):
            block = heights[i * h // 3:(i + 1) * h // 3, j * w // 3:(j + 1) * w // 3]
            held = block[valid[i * h // 3:(i + 1) * h // 3, j * w // 3:(j + 1) * w // 3]]
            if held.size >= 0.2 * block.size and held.size > 0:
                medians.append(float(np.median(held)))

    print("dem_valid %.6f" % valid.mean())
    print("covered %.6f" % (hit.mean() if len(hit) else 0.0))
    print("mosaic_alpha %.6f" % (alpha > 0).mean())
    print("block_spread %.6f" % ((max(medians) - min(medians)) if medians else float("nan")))


if __name__ == "__main__":
    main(sys.argv)
