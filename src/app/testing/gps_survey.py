#!/usr/bin/env python3
# Test support: a folder of drone photos as a survey leaves them, rendered with POV-Ray: a grid
# of nadir views and a ring of oblique ones over rolling ground with blocks on it, each photo a
# JPEG with its camera position in its EXIF GPS tags (exiftool) and a 35 mm equivalent focal
# length.
#
#   gps_survey.py FOLDER COLUMNS ROWS OBLIQUES WIDTH HEIGHT
#
# World x points east, y north, z up (POV-Ray's <x, z, y>), in metres; the origin lies at
# 46.95 N, 7.45 E, 540 m above sea level. Nadir views stand 45 m up on a grid 14 m (east) by
# 12 m (north) apart; oblique ones 35 m up on a circle of radius 40 m, looking at the origin.
# Needs povray (with povray-includes), ImageMagick's convert and exiftool; fails with a message
# naming what is missing.

import math
import os
import random
import shutil
import subprocess
import sys
from concurrent.futures import ThreadPoolExecutor

LATITUDE, LONGITUDE, ALTITUDE = 46.95, 7.45, 540.0
FIELD_OF_VIEW = 60.0  # horizontal, degrees
POVRAY_OPTIONS = ["-D", "+FN8", "+A0.1", "+AM2", "+R1", "-J", "+WT1"]


def scene_text(views, aspect):
    text = """#version 3.7;
#include "colors.inc"
#include "stones.inc"
#include "textures.inc"
#ifndef (View) #declare View = 0; #end
global_settings { assumed_gamma 1.0 }
#default { finish { ambient 0.3 diffuse 0.7 } }
background { rgb <0.55, 0.65, 0.8> }
light_source { <300, 600, -200> color rgb 1.1 parallel point_at <0, 0, 0> }
height_field { function 400, 400 { 0.5 + 0.25*sin(x*9.4)*cos(y*7.1) + 0.15*sin(x*23+y*17) }
  smooth translate <-0.5, -0.5, -0.5> scale <160, 6, 160>
  texture { pigment { Pink_Granite scale 0.6 } }
  texture { pigment { bozo color_map { [0 rgbt <0.15, 0.3, 0.1, 0.3>] [0.5 rgbt <1, 1, 1, 1>]
                                       [1 rgbt <0.5, 0.3, 0.1, 0.4>] } scale 3 } } }
"""
    textures = ["T_Grnt15 scale 0.5", "pigment { White_Marble scale 0.5 }",
                "pigment { Cherry_Wood scale 0.4 }", "pigment { Blue_Agate scale 0.5 }"]
    rng = random.Random(3)
    for _ in range(40):
        x, y = rng.uniform(-35, 35), rng.uniform(-35, 35)
        half, high = rng.uniform(1.5, 4), rng.uniform(2, 7)
        text += ("box { <-%f, -3, -%f>, <%f, %f, %f> rotate <0, %f, 0> translate <%f, 0, %f> "
                 "texture { %s } }\n" % (half, half, half, high, half, rng.uniform(0, 90), x, y,
                                        rng.choice(textures)))
    text += "#switch (View)\n"
    for i, ((x, y, z), (tx, ty, tz)) in enumerate(views):
        text += ("#case (%d) camera { perspective location <%f, %f, %f> right x*%f up y "
                 "angle %f look_at <%f, %f, %f> } #break\n"
                 % (i, x, z, y, aspect, FIELD_OF_VIEW, tx, tz, ty))
    return text + "#end\n"


def main(argv):
    if len(argv) != 7:
        sys.exit("usage: gps_survey.py FOLDER COLUMNS ROWS OBLIQUES WIDTH HEIGHT")
    folder = argv[1]
    columns, rows, obliques, width, height = (int(a) for a in argv[2:])
    for tool in ("povray", "convert", "exiftool"):
        if shutil.which(tool) is None:
            sys.exit("gps_survey.py: %s is missing" % tool)
    os.makedirs(folder, exist_ok=True)
    views = []
    for r in range(rows):
        for c in range(columns):
            x, y = (c - (columns - 1) / 2) * 14.0, (r - (rows - 1) / 2) * 12.0
            views.append(((x, y, 45.0), (x, y + 0.001, 0.0)))  # north up in the photo
    for k in range(obliques):
        a = 2 * math.pi * k / obliques
        views.append(((40 * math.cos(a), 40 * math.sin(a), 35.0), (0.0, 0.0, 0.0)))
    pov = os.path.join(folder, "survey.pov.tmp")
    with open(pov, "w", encoding="utf-8") as f:
        f.write(scene_text(views, width / height))
    equivalent = 18.0 / math.tan(math.radians(FIELD_OF_VIEW / 2))

    def render(i):
        png = os.path.join(folder, "view_%03d.tmp.png" % i)
        jpg = os.path.join(folder, "DJI_%04d.JPG" % i)
        # POV-Ray ends a file name on its command line at a space: it runs in FOLDER and is
        # given the names there.
        run = subprocess.run(["povray", "+I" + os.path.basename(pov),
                              "+O" + os.path.basename(png), "+W%d" % width, "+H%d" % height] +
                             POVRAY_OPTIONS + ["Declare=View=%d" % i], cwd=folder,
                             stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        if run.returncode != 0:
            said = run.stderr.decode("utf-8", "replace").strip().splitlines()
            sys.exit("gps_survey.py: povray failed on view %d in %s:\n%s"
                     % (i, folder, "\n".join(said[-8:])))
        subprocess.run(["convert", png, "-quality", "92", jpg], check=True)
        os.remove(png)
        (x, y, z), _ = views[i]
        latitude = LATITUDE + y / 111132.0
        longitude = LONGITUDE + x / (111320.0 * math.cos(math.radians(LATITUDE)))
        subprocess.run(["exiftool", "-q", "-overwrite_original", "-Make=Orbisculp",
                        "-Model=Survey camera", "-FocalLength=4.5",
                        "-FocalLengthIn35mmFormat=%d" % round(equivalent),
                        "-GPSLatitude=%.8f" % latitude, "-GPSLatitudeRef=N",
                        "-GPSLongitude=%.8f" % longitude, "-GPSLongitudeRef=E",
                        "-GPSAltitude=%.3f" % (ALTITUDE + z), "-GPSAltitudeRef=0", jpg],
                       check=True)

    with ThreadPoolExecutor(4) as pool:
        list(pool.map(render, range(len(views))))
    os.remove(pov)
    print("%d photos in %s" % (len(views), folder))


if __name__ == "__main__":
    main(sys.argv)
