# Makes sparse_dem_tiled.tif and sparse_dem_striped.tif (run with Debian's python3-gdal: python3
# sparse_dem.py <folder>): 40 x 32 Float32 cells of 2 m from (1000, 2000), no-data -32767. Only
# the cells of columns 0-15, rows 0-15 (100 + 16 row + column) and of columns 32-39, rows 24-31
# (7.5) hold values; GDAL leaves every block that is all no-data out of the file (SPARSE_OK=TRUE:
# its offset and byte count are 0): tiles 1, 2, 3 and 4 of the 16 x 16 tiles, strip 2 of the
# strips of 8 rows.
import sys

import numpy as np
from osgeo import gdal

out = sys.argv[1] if len(sys.argv) > 1 else "."
cells = np.full((32, 40), -32767, dtype=np.float32)
cells[0:16, 0:16] = np.arange(256, dtype=np.float32).reshape(16, 16) + 100
cells[24:32, 32:40] = 7.5
source = gdal.GetDriverByName("MEM").Create("", 40, 32, 1, gdal.GDT_Float32)
source.GetRasterBand(1).WriteArray(cells)
source.GetRasterBand(1).SetNoDataValue(-32767)
source.SetGeoTransform([1000, 2, 0, 2000, 0, -2])
tiff = gdal.GetDriverByName("GTiff")
tiff.CreateCopy(out + "/sparse_dem_tiled.tif", source,
                options=["TILED=YES", "BLOCKXSIZE=16", "BLOCKYSIZE=16", "SPARSE_OK=TRUE",
                         "COMPRESS=DEFLATE"])
tiff.CreateCopy(out + "/sparse_dem_striped.tif", source,
                options=["BLOCKYSIZE=8", "SPARSE_OK=TRUE", "COMPRESS=DEFLATE"])
