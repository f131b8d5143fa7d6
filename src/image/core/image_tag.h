#pragma once

// Integer keys of a TagMap (foundation/variant.h): one numbering shared by the options, coding
// parameters and metadata of every image format. Readers store what they find under these keys;
// writers read their options from them. The numbers are part of the file-independent vocabulary
// of the program (other modules store and compare them), so they never change. The enumeration
// is unscoped so that its values index a TagMap (std::map<int, Variant>) directly.
//
// Threads: constants only, no state.

namespace orb {

// Keys of a TagMap. Keys 2 to 4 are JPEG coding options, 5 to 31 TIFF baseline and GeoTIFF tags
// (20 and 21 the TIFF writer's tile size requests), 24 the XMP packet, 32 to 87 EXIF tags,
// 88 to 120 GPS tags, 121 to 137 MPF (multi-picture) tags, 138 a reader option of every format
// and 139 on colour metadata. Keys 0 and 1 are unused.
enum ImageTag : int {
    // JPEG coding options.
    ImageTagJpegQuality = 2,  // writer quality 0..100 (default 90 when absent)
    ImageTagJpegGray = 3,     // reader option: non-zero decodes to gray
    ImageTagJpegScale = 4,    // reader option: 8 decodes at one eighth of the size

    // TIFF baseline tags (TIFF tag number in brackets).
    ImageTagCompression = 5,       // (259) TIFF compression code, or OpenEXR compression name
    ImageTagDocumentName = 6,      // (269)
    ImageTagImageDescription = 7,  // (270)
    ImageTagMake = 8,              // (271)
    ImageTagModel = 9,             // (272)
    ImageTagOrientation = 10,      // (274)
    ImageTagXResolution = 11,      // (282)
    ImageTagYResolution = 12,      // (283)
    ImageTagPageName = 13,         // (285)
    ImageTagResolutionUnit = 14,   // (296)
    ImageTagPageNumber = 15,       // (297) page number, page count
    ImageTagSoftware = 16,         // (305)
    ImageTagDateTime = 17,         // (306) "YYYY:MM:DD hh:mm:ss"
    ImageTagArtist = 18,           // (315)
    ImageTagHostComputer = 19,     // (316)
    ImageTagTileWidth = 20,        // TIFF writer request: tile width in pixels
    ImageTagTileHeight = 21,       // TIFF writer request: tile height in pixels
    ImageTagSMinSampleValue = 22,  // (340) written only
    ImageTagSMaxSampleValue = 23,  // (341) written only
    ImageTagXMP = 24,              // (700) XMP packet bytes

    // GeoTIFF tags.
    ImageTagGeoPixelScale = 25,            // (33550)
    ImageTagGeoTransformationMatrix = 26,  // (34264)
    ImageTagGeoTiePoints = 27,             // (33922)
    ImageTagGeoKeyDirectory = 28,          // (34735)
    ImageTagGeoDoubleParams = 29,          // (34736)
    ImageTagGeoAsciiParams = 30,           // (34737)
    ImageTagGdalNoData = 31,               // (42113)

    // EXIF tags (EXIF directory).
    ImageTagExposureTime = 32,
    ImageTagFNumber = 33,
    ImageTagExposureProgram = 34,
    ImageTagSpectralSensitivity = 35,
    ImageTagISOSpeedRatings = 36,
    ImageTagOECF = 37,
    ImageTagExifVersion = 38,
    ImageTagDateTimeOriginal = 39,
    ImageTagDateTimeDigitized = 40,
    ImageTagComponentsConfiguration = 41,
    ImageTagCompressedBitsPerPixel = 42,
    ImageTagShutterSpeedValue = 43,
    ImageTagApertureValue = 44,
    ImageTagBrightnessValue = 45,
    ImageTagExposureBiasValue = 46,
    ImageTagMaxApertureValue = 47,
    ImageTagSubjectDistance = 48,
    ImageTagMeteringMode = 49,
    ImageTagLightSource = 50,
    ImageTagFlash = 51,
    ImageTagFocalLength = 52,
    ImageTagSubjectArea = 53,
    ImageTagMakerNote = 54,
    ImageTagUserComment = 55,
    ImageTagSubSecTime = 56,
    ImageTagSubSecTimeOriginal = 57,
    ImageTagSubSecTimeDigitized = 58,
    ImageTagFlashpixVersion = 59,
    ImageTagColorSpace = 60,
    ImageTagPixelXDimension = 61,
    ImageTagPixelYDimension = 62,
    ImageTagRelatedSoundFile = 63,
    ImageTagFlashEnergy = 64,
    ImageTagSpatialFrequencyResponse = 65,
    ImageTagFocalPlaneXResolution = 66,
    ImageTagFocalPlaneYResolution = 67,
    ImageTagFocalPlaneResolutionUnit = 68,
    ImageTagSubjectLocation = 69,
    ImageTagExposureIndex = 70,
    ImageTagSensingMethod = 71,
    ImageTagFileSource = 72,
    ImageTagSceneType = 73,
    ImageTagCFAPattern = 74,
    ImageTagCustomRendered = 75,
    ImageTagExposureMode = 76,
    ImageTagWhiteBalance = 77,
    ImageTagDigitalZoomRatio = 78,
    ImageTagFocalLengthIn35mmFilm = 79,
    ImageTagSceneCaptureType = 80,
    ImageTagGainControl = 81,
    ImageTagContrast = 82,
    ImageTagSaturation = 83,
    ImageTagSharpness = 84,
    ImageTagDeviceSettingDescription = 85,
    ImageTagSubjectDistanceRange = 86,
    ImageTagImageUniqueID = 87,

    // GPS tags: key = ImageTagGPSVersionID + GPS tag number for tags 0 to 30.
    ImageTagGPSVersionID = 88,
    ImageTagGPSLatitudeRef = 89,
    ImageTagGPSLatitude = 90,
    ImageTagGPSLongitudeRef = 91,
    ImageTagGPSLongitude = 92,
    ImageTagGPSAltitudeRef = 93,
    ImageTagGPSAltitude = 94,
    ImageTagGPSTimeStamp = 95,
    ImageTagGPSSatellites = 96,
    ImageTagGPSStatus = 97,
    ImageTagGPSMeasureMode = 98,
    ImageTagGPSDOP = 99,
    ImageTagGPSSpeedRef = 100,
    ImageTagGPSSpeed = 101,
    ImageTagGPSTrackRef = 102,
    ImageTagGPSTrack = 103,
    ImageTagGPSImgDirectionRef = 104,
    ImageTagGPSImgDirection = 105,
    ImageTagGPSMapDatum = 106,
    ImageTagGPSDestLatitudeRef = 107,
    ImageTagGPSDestLatitude = 108,
    ImageTagGPSDestLongitudeRef = 109,
    ImageTagGPSDestLongitude = 110,
    ImageTagGPSDestBearingRef = 111,
    ImageTagGPSDestBearing = 112,
    ImageTagGPSDestDistanceRef = 113,
    ImageTagGPSDestDistance = 114,
    ImageTagGPSProcessingMethod = 115,
    ImageTagGPSAreaInformation = 116,
    ImageTagGPSDateStamp = 117,
    ImageTagGPSDifferential = 118,
    ImageTagGPSPitch = 119,  // vendor GPS tag 53248 (0xD000): camera pitch
    ImageTagGPSRoll = 120,   // vendor GPS tag 53249 (0xD001): camera roll

    // MPF tags (MP Index IFD and MP Attribute IFD). Keys 125 to 128 are not produced.
    ImageTagMPFVersion = 121,
    ImageTagMPFNumberOfImages = 122,
    ImageTagMPFEntry = 123,
    ImageTagMPFIndividualNum = 124,
    ImageTagMPFConvergenceAngle = 129,
    ImageTagMPFBaselineLength = 130,
    ImageTagMPFVerticalDivergence = 131,
    ImageTagMPFAxisDistanceX = 132,
    ImageTagMPFAxisDistanceY = 133,
    ImageTagMPFAxisDistanceZ = 134,
    ImageTagMPFYawAngle = 135,
    ImageTagMPFPitchAngle = 136,
    ImageTagMPFRollAngle = 137,

    // Reader options of every format.
    // Non-zero asks a reader of scene-linear data (OpenEXR) for a photo's colours: its light
    // delivered as 16-bit sRGB codes, as the photos of other formats are read, instead of the
    // floats it holds. Readers of display-referred data ignore it. Photos are read with it
    // (document/model/photo.h); depth maps, models' textures and a script's Image.open without.
    // A writer option too: non-zero tells a writer of scene-linear data (OpenEXR) that 8- and
    // 16-bit pixels it is given are a photo's sRGB codes, which it writes as their light, so
    // that a photo read back with this option gives its codes again. Float pixels are light
    // already and written as they are; writers of display-referred data ignore it.
    ImageTagPhotoColors = 138,
    // The primaries and white of scene-linear data (OpenEXR's chromaticities attribute): eight
    // doubles, red x, y, green x, y, blue x, y, white x, y (CIE 1931). Reported by the OpenEXR
    // reader when the file states them; its writer writes them for pixels written as given, so
    // that a copy of a photo's light keeps what that light means.
    ImageTagChromaticities = 139,
};

}  // namespace orb
