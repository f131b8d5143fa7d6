/*
 * Runs external PDF programs on a file and turns what they print or write into values that tests
 * can compare: text, placed words, page counts, grey pixels and facts about annotations. The runs
 * go through runChildProcess with a scratch directory for their log and output, and results are
 * read into memory before that directory object goes out of scope. Failures come back as values,
 * such as -1, an empty result or an "error" entry. Callers can ask missingTool and missingPikepdf
 * beforehand whether the programs are there.
 */
#include "formats/report/testing/pdf_tools.h"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "foundation/testing/child_process.h"
#include "foundation/testing/test_scratch_directory.h"

namespace orb::pdf_test {

namespace {

// Binary mode keeps the bytes unchanged, which the pixel data needs. A file that can't be opened
// reads as an empty string.
std::string readAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

ToolRun run(const std::vector<std::string>& args) {
    ScratchDirectory dir;
    const std::string log = dir / "log.txt";
    const testing::ChildOutcome outcome = testing::runChildProcess(args, dir.path(), log, false);
    ToolRun result;
    result.succeeded = outcome.succeeded;
    // A program that never started has left nothing useful in the log, so the start error takes
    // its place.
    result.output = outcome.startError.empty() ? readAll(log) : outcome.startError;
    return result;
}

// Runs a tool that writes its result to a file, and returns that file's bytes.
std::string runToFile(std::vector<std::string> args, const std::string& name, bool* ok) {
    ScratchDirectory dir;
    // The output path goes last, where pdftotext expects it after the input file.
    args.push_back(dir / name);
    const testing::ChildOutcome outcome =
        testing::runChildProcess(args, dir.path(), dir / "log.txt", false);
    *ok = outcome.succeeded;
    return outcome.succeeded ? readAll(dir / name) : std::string();
}

// Prints one fact a line, a key followed by its values, which is the form probe3d splits apart. It
// looks at the first page only, and only the first 3D annotation is described and has its stream
// saved to the second argument. Numbers pass through float, so 612 and 612.0 both print as 612.0.
const char* kProbe = R"PY(
import sys, pikepdf
pdf = pikepdf.open(sys.argv[1])
page = pdf.pages[0]
def num(v): return repr(float(v))
print("mediabox", *[num(v) for v in page.MediaBox])
annots = page.obj.get("/Annots", [])
print("annots", len(annots))
done = False
for a in annots:
    st = str(a.get("/Subtype"))
    if st == "/3D" and not done:
        done = True
        print("annot3d", *[num(v) for v in a.Rect])
        dd = a.get("/3DD")
        print("u3dsubtype", str(dd.get("/Subtype")))
        open(sys.argv[2], "wb").write(dd.read_bytes())
        if "/DV" in dd: print("dv", str(dd.get("/DV")))
        for v in dd.get("/VA", []):
            print("view", str(v.get("/XN")), str(v.get("/IN")))
            if "/MS" in v: print("ms", str(v.MS))
            if "/C2W" in v: print("c2w", *[num(x) for x in v.C2W])
            if "/CO" in v: print("co", num(v.CO))
            if "/BG" in v: print("bg", *[num(x) for x in v.BG.C])
            if "/P" in v:
                p = v.P
                vals = [str(p.Subtype)]
                if "/FOV" in p: vals.append(num(p.FOV))
                if "/OS" in p: vals.append(num(p.OS))
                print("projection", *vals)
            if "/LS" in v: print("lighting", str(v.LS.Subtype))
    elif st == "/Link":
        border = a.get("/Border", None)
        bs = a.get("/BS", None)
        width = num(border[2]) if border is not None else (num(bs.W) if bs is not None and "/W" in bs else "none")
        print("link", *[num(v) for v in a.Rect], str(a.A.URI), width)
)PY";

}  // namespace

// Returns an empty string when all programs are present, otherwise a message about the first one
// missing. It looks in /usr/bin and not along PATH, because the functions below run their tools
// from there. Names other than qpdf are reported as part of poppler-utils.
std::string missingTool(const std::vector<std::string>& programs) {
    for (const std::string& p : programs) {
        if (::access(("/usr/bin/" + p).c_str(), X_OK) != 0) {
            const std::string package = p == "qpdf" ? "qpdf" : "poppler-utils";
            return "/usr/bin/" + p + " is not installed (" + package + ")";
        }
    }
    return "";
}

std::string missingPikepdf() {
    if (::access("/usr/bin/python3", X_OK) != 0) {
        return "/usr/bin/python3 is not installed";
    }
    // Only a real import shows whether the module can be loaded by this interpreter; its error
    // text is added to the message.
    const ToolRun r = run({"/usr/bin/python3", "-c", "import pikepdf"});
    return r.succeeded ? "" : "python3 cannot import pikepdf (python3-pikepdf): " + r.output;
}

ToolRun qpdfCheck(const std::string& pdf) {
    return run({"/usr/bin/qpdf", "--check", pdf});
}

int pageCount(const std::string& pdf) {
    const ToolRun r = run({"/usr/bin/qpdf", "--show-npages", pdf});
    // -1 marks a failed run, which can't be mistaken for a page count. atoi stops at the line
    // break after the number.
    return r.succeeded ? std::atoi(r.output.c_str()) : -1;
}

std::string pdfText(const std::string& pdf) {
    // The flag is dropped, so a failed run and a PDF without text both give an empty string.
    bool ok = false;
    return runToFile({"/usr/bin/pdftotext", "-layout", pdf}, "text.txt", &ok);
}

std::vector<PdfWord> pdfWords(const std::string& pdf) {
    bool ok = false;
    const std::string html = runToFile({"/usr/bin/pdftotext", "-bbox", pdf}, "words.html", &ok);
    std::vector<PdfWord> words;
    int page = 0;
    std::istringstream in(html);
    std::string line;
    while (std::getline(in, line)) {
        if (line.find("<page ") != std::string::npos) {
            // Page tags come before the words they contain, so counting them numbers each word's
            // page from 1.
            ++page;
            continue;
        }
        const size_t at = line.find("<word ");
        if (at == std::string::npos) {
            continue;
        }
        PdfWord w;
        w.page = page;
        // All four coordinates must be read; a line with fewer is skipped instead of giving a
        // half-filled word.
        if (std::sscanf(line.c_str() + at,
                        "<word xMin=\"%lf\" yMin=\"%lf\" xMax=\"%lf\" yMax=\"%lf\"", &w.xMin,
                        &w.yMin, &w.xMax, &w.yMax) != 4) {
            continue;
        }
        const size_t open = line.find('>', at), close = line.find("</word>", at);
        if (open == std::string::npos || close == std::string::npos) {
            continue;
        }
        // The text is cut out as it stands, so characters that the tool escapes for HTML stay
        // escaped.
        w.text = line.substr(open + 1, close - open - 1);
        words.push_back(w);
    }
    return words;
}

// Pages count from 1. An empty image means that the tool failed or its output wasn't a complete
// 8-bit grey picture.
typed_image<unsigned char> renderPage(const std::string& pdf, int page, int dpi) {
    ScratchDirectory dir;
    const std::string p = std::to_string(page);
    const testing::ChildOutcome outcome =
        testing::runChildProcess({"/usr/bin/pdftoppm", "-gray", "-r", std::to_string(dpi), "-f", p,
                                  "-l", p, "-singlefile", pdf, dir / "page"},
                                 dir.path(), dir / "log.txt", false);
    if (!outcome.succeeded) {
        return {};
    }
    // A binary PGM: "P5", width, height, maximum 255, one whitespace, then the rows.
    const std::string bytes = readAll(dir / "page.pgm");
    std::istringstream header(bytes);
    std::string magic;
    size_t w = 0, h = 0;
    int maximum = 0;
    header >> magic >> w >> h >> maximum;
    if (magic != "P5" || maximum != 255 || w == 0 || h == 0) {
        return {};
    }
    // Reading the maximum stops right behind its last digit, and the 1 steps over the single
    // whitespace. For a 2 by 2 image with the header "P5", "2 2" and "255" on three lines, tellg
    // gives 10 and the pixels start at byte 11.
    const size_t start = static_cast<size_t>(header.tellg()) + 1;
    // Without this check a truncated file would be read past its end in the loop.
    if (bytes.size() < start + w * h) {
        return {};
    }
    typed_image<unsigned char> image(w, h, 1);
    for (size_t y = 0; y < h; ++y) {
        for (size_t x = 0; x < w; ++x) {
            // Source rows are packed at w bytes, while the rows of the image are stride apart, so
            // the two offsets are worked out separately.
            image.data[y * image.stride + x] = static_cast<unsigned char>(bytes[start + y * w + x]);
        }
    }
    return image;
}

// Maps each key to a list with one entry per printed line, so repeated keys such as "link" keep
// their order. The line "co 250.0" becomes one entry holding "250.0". The stream goes to u3dOut, a
// path the caller chooses and keeps.
std::map<std::string, std::vector<std::vector<std::string>>> probe3d(const std::string& pdf,
                                                                     const std::string& u3dOut) {
    ScratchDirectory dir;
    const std::string script = dir.write("probe.py", kProbe);
    const ToolRun r = run({"/usr/bin/python3", script, pdf, u3dOut});
    std::map<std::string, std::vector<std::vector<std::string>>> found;
    if (!r.succeeded) {
        // The whole output is stored as one string, not split into words, so it can be shown as a
        // message.
        found["error"].push_back({r.output});
        return found;
    }
    std::istringstream in(r.output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string key, value;
        words >> key;
        std::vector<std::string> values;
        // Splits at whitespace, so a value that contains blanks arrives as several entries.
        while (words >> value) {
            values.push_back(value);
        }
        found[key].push_back(values);
    }
    return found;
}

}  // namespace orb::pdf_test
