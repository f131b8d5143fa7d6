#!/usr/bin/env python3
"""COLMAP's self-calibrated focal length on the aerial survey of the alignment tests.

The survey (28 rendered photos of 640 x 480, nadir grid and obliques, turned 0/+90/-90 degrees)
is written by the disabled test AerialSurvey.DISABLED_WritesTheSurveyForOtherTools:

    ORB_AERIAL_SURVEY_DIR=/tmp/survey build/src/alignment/sfm/alignment_sfm_test \
        --gtest_also_run_disabled_tests --gtest_filter='AerialSurvey.DISABLED_Writes*'

then this script runs COLMAP (feature_extractor, exhaustive_matcher or our imported matches,
mapper refining the focal length, model_aligner onto the true centres, bundle_adjuster with the
principal point free) and prints, per setup, the focal length against the truth. It also writes
COLMAP's reconstructed tracks as "track view x y size" lines (tracks_<setup>.txt) for the same
test to self-calibrate our adjustment from them (ORB_AERIAL_SURVEY_TRACKS).

    bench/colmap_aerial_survey.py /tmp/survey [setup ...]

Setups: sift_simple_radial, sift_simple_pinhole, sift_radial, sift_opencv (COLMAP's SIFT and
matching, no prior focal length: COLMAP's own guess of 1.2 x the larger side), ours_simple_radial,
ours_simple_pinhole (our key points and matches imported, COLMAP's mapper). Needs the Debian
package colmap (3.8, CPU).
"""

import math
import os
import shutil
import sqlite3
import struct
import subprocess
import sys

THREADS = os.environ.get("COLMAP_THREADS", "6")

SETUPS = {
    # name: (features, camera model, bundle adjustment refines the principal point afterwards)
    "sift_simple_radial": ("sift", "SIMPLE_RADIAL"),
    "sift_simple_pinhole": ("sift", "SIMPLE_PINHOLE"),
    "sift_radial": ("sift", "RADIAL"),
    "sift_opencv": ("sift", "OPENCV"),
    "ours_simple_radial": ("ours", "SIMPLE_RADIAL"),
    "ours_simple_pinhole": ("ours", "SIMPLE_PINHOLE"),
}


def run(args, log):
    with open(log, "a") as out:
        out.write("\n$ " + " ".join(args) + "\n")
        out.flush()
        result = subprocess.run(args, stdout=out, stderr=subprocess.STDOUT)
    if result.returncode != 0:
        sys.exit("failed: %s (see %s)" % (" ".join(args), log))


def true_focal(survey):
    with open(os.path.join(survey, "truth", "cameras.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                return float(line.split()[4])
    sys.exit("no camera in truth/cameras.txt")


def read_cameras(model):
    cameras = {}
    with open(os.path.join(model, "cameras.txt")) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                parts = line.split()
                cameras[int(parts[0])] = (parts[1], [float(p) for p in parts[4:]])
    return cameras


def read_images(model):
    """Image id -> (name, [(x, y, point3D id)])."""
    images = {}
    with open(os.path.join(model, "images.txt")) as f:
        lines = [l for l in f if not l.startswith("#")]
    for i in range(0, len(lines) - 1, 2):
        head = lines[i].split()
        if not head:
            continue
        values = lines[i + 1].split()
        points = [(float(values[j]), float(values[j + 1]), int(values[j + 2]))
                  for j in range(0, len(values) - 2, 3)]
        images[int(head[0])] = (head[9], points)
    return images


def largest_model(sparse):
    best, count = None, -1
    for entry in sorted(os.listdir(sparse)):
        path = os.path.join(sparse, entry)
        if os.path.isdir(path) and os.path.exists(os.path.join(path, "images.bin")):
            n = os.path.getsize(os.path.join(path, "images.bin"))
            if n > count:
                best, count = path, n
    if best is None:
        sys.exit("the mapper made no model in " + sparse)
    return best


def to_text(model, out, log):
    os.makedirs(out, exist_ok=True)
    run(["colmap", "model_converter", "--input_path", model, "--output_path", out,
         "--output_type", "TXT"], log)


def keypoint_scales(database):
    """Image name -> per-keypoint scale (the affine shape's mean axis), from COLMAP's database."""
    db = sqlite3.connect(database)
    names = dict(db.execute("SELECT image_id, name FROM images"))
    scales = {}
    for image_id, rows, cols, data in db.execute(
            "SELECT image_id, rows, cols, data FROM keypoints"):
        values = struct.unpack("<%df" % (rows * cols), data) if data else ()
        s = []
        for r in range(rows):
            row = values[r * cols:(r + 1) * cols]
            if cols == 6:
                s.append(math.sqrt(abs(row[2] * row[5] - row[3] * row[4])))
            elif cols == 4:
                s.append(row[2])
            else:
                s.append(1.0)
        scales[names[image_id]] = s
    db.close()
    return scales


# COLMAP's camera model ids and the parameters of a first guess (f, cx, cy, then zeros).
MODELS = {"SIMPLE_PINHOLE": (0, 3), "PINHOLE": (1, 4), "SIMPLE_RADIAL": (2, 4), "RADIAL": (3, 5),
          "OPENCV": (4, 8)}


def set_camera_model(database, model):
    db = sqlite3.connect(database)
    for camera_id, width, height, params in list(
            db.execute("SELECT camera_id, width, height, params FROM cameras")):
        f = struct.unpack("<%dd" % (len(params) // 8), params)[0]
        number, count = MODELS[model]
        guess = [f, f, width / 2, height / 2] if model in ("PINHOLE", "OPENCV") else \
            [f, width / 2, height / 2]
        guess += [0.0] * (count - len(guess))
        db.execute("UPDATE cameras SET model = ?, params = ? WHERE camera_id = ?",
                   (number, struct.pack("<%dd" % count, *guess), camera_id))
    db.commit()
    db.close()


def write_tracks(text_model, database, path):
    """COLMAP's reconstructed tracks as "track view x y size" (view = index of view_NNN)."""
    scales = keypoint_scales(database)
    images = read_images(text_model)
    track_of = {}
    with open(path, "w") as out:
        for image_id in sorted(images):
            name, points = images[image_id]
            view = int(name.split("_")[1].split(".")[0])
            for index, (x, y, point) in enumerate(points):
                if point < 0:
                    continue
                track = track_of.setdefault(point, len(track_of))
                # Both sides' sizes are the detector's Gaussian sigma in pixels.
                size = scales[name][index] if name in scales else 1.0
                out.write("%d %d %.6f %.6f %.4f\n" % (track, view, x, y, size))
    return len(track_of)


def describe(text_model, focal):
    cameras = read_cameras(text_model)
    model, params = next(iter(cameras.values()))
    f = params[0]
    extra = " ".join("%.6g" % p for p in params[1:])
    return "%s f %.4f error %+.4f %% (%s)" % (model, f, 100 * (f / focal - 1), extra)


def setup_run(survey, name):
    features, model = SETUPS[name]
    work = os.path.join(survey, "colmap", name)
    os.makedirs(work, exist_ok=True)
    log = os.path.join(work, "colmap.log")
    database = os.path.join(work, "database.db")
    images = os.path.join(survey, "images")
    if os.path.exists(database):
        os.remove(database)
    shared = os.path.join(survey, "colmap", features + "_matches.db")
    if os.path.exists(shared):
        # The matches do not depend on the camera model: a copy with the model changed.
        shutil.copyfile(shared, database)
        set_camera_model(database, model)
    elif features == "sift":
        run(["colmap", "feature_extractor", "--database_path", database, "--image_path", images,
             "--ImageReader.single_camera", "1", "--ImageReader.camera_model", model,
             "--SiftExtraction.use_gpu", "0", "--SiftExtraction.num_threads", THREADS], log)
        run(["colmap", "exhaustive_matcher", "--database_path", database,
             "--SiftMatching.use_gpu", "0", "--SiftMatching.num_threads", THREADS], log)
    else:
        run(["colmap", "feature_importer", "--database_path", database, "--image_path", images,
             "--import_path", os.path.join(survey, "ours", "features"),
             "--ImageReader.single_camera", "1", "--ImageReader.camera_model", model], log)
        run(["colmap", "matches_importer", "--database_path", database, "--match_list_path",
             os.path.join(survey, "ours", "matches.txt"), "--match_type", "raw",
             "--SiftMatching.use_gpu", "0", "--SiftMatching.num_threads", THREADS], log)
    if not os.path.exists(shared):
        shutil.copyfile(database, shared)
    sparse = os.path.join(work, "sparse")
    os.makedirs(sparse, exist_ok=True)
    run(["colmap", "mapper", "--database_path", database, "--image_path", images,
         "--output_path", sparse, "--Mapper.num_threads", THREADS,
         "--Mapper.ba_refine_focal_length", "1", "--Mapper.ba_refine_extra_params", "1"], log)
    mapped = largest_model(sparse)
    aligned = os.path.join(work, "aligned")
    os.makedirs(aligned, exist_ok=True)
    # The similarity onto the true centres only removes the gauge; f does not change with it.
    run(["colmap", "model_aligner", "--input_path", mapped, "--output_path", aligned,
         "--ref_images_path", os.path.join(survey, "truth_centres.txt"), "--ref_is_gps", "0",
         "--alignment_type", "custom", "--robust_alignment", "0"], log)
    # A final bundle adjustment with the principal point free too, as ours adjusts it.
    free = os.path.join(work, "free_pp")
    os.makedirs(free, exist_ok=True)
    run(["colmap", "bundle_adjuster", "--input_path", aligned, "--output_path", free,
         "--BundleAdjustment.refine_principal_point", "1",
         "--BundleAdjustment.max_num_iterations", "200"], log)
    text = {}
    for key, path in (("mapped", aligned), ("free_pp", free)):
        text[key] = os.path.join(work, "text_" + key)
        to_text(path, text[key], log)
    tracks = write_tracks(text["mapped"], database, os.path.join(survey, "tracks_%s.txt" % name))
    images_used = len(read_images(text["mapped"]))
    return images_used, tracks, text


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    survey = sys.argv[1]
    names = sys.argv[2:] or list(SETUPS)
    focal = true_focal(survey)
    print("true f %.4f" % focal)
    for name in names:
        if name not in SETUPS:
            sys.exit("unknown setup " + name)
        images_used, tracks, text = setup_run(survey, name)
        print("%-20s %2d images %6d tracks  mapper: %s" % (name, images_used, tracks,
                                                           describe(text["mapped"], focal)))
        print("%-20s %24s  pp free: %s" % ("", "", describe(text["free_pp"], focal)))
        sys.stdout.flush()


if __name__ == "__main__":
    main()
