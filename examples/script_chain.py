"""The reconstruction chain as a script: photos in, a textured model, an elevation model and an
orthomosaic out, saved as a project and opened again.

    script_chain.py <project.orx> <photo> [<photo> ...]

Each step reports True or False (a failure prints "Error: " and its reason); the script stops at
the first step that fails, with exit code 1.
"""

import sys

import Orbisculp


def step(name, done):
    print(f"{name}: {'done' if done else 'failed'}")
    if not done:
        sys.exit(1)


def main(project, photos):
    doc = Orbisculp.Document()
    chunk = doc.addChunk()
    chunk.label = "script chain"

    def progress(percent):
        progress.last = percent
    progress.last = 0.0

    step("add photos", chunk.addPhotos(photos, progress=progress))
    step("match photos", chunk.matchPhotos(accuracy=Orbisculp.HighAccuracy,
                                           preselection=Orbisculp.GenericPreselection))
    step("align cameras", chunk.alignCameras())
    step("dense cloud", chunk.buildDenseCloud(quality=Orbisculp.LowQuality))
    step("model", chunk.buildModel(surface=Orbisculp.Arbitrary,
                                   interpolation=Orbisculp.EnabledInterpolation,
                                   face_count=Orbisculp.LowFaceCount))
    step("uv", chunk.buildUV(mapping=Orbisculp.GenericMapping))
    step("texture", chunk.buildTexture(blending=Orbisculp.MosaicBlending, size=512))

    # Elevation models and orthomosaics are written beside the project's archives: save first.
    step("save", doc.save(project))
    chunk = doc.chunk
    step("dem", chunk.buildDem(source=Orbisculp.DenseCloudData))
    step("orthomosaic", chunk.buildOrthomosaic(surface=Orbisculp.ElevationData))
    step("save again", doc.save())

    again = Orbisculp.Document()
    step("reopen", again.open(project))
    print(f"reopened {again.chunks[0].label!r} from {again.path}")
    return doc


if __name__ == "__main__":
    if len(sys.argv) < 3:
        print(__doc__)
        sys.exit(2)
    document = main(sys.argv[1], sys.argv[2:])
