"""Values found and areas that cover them, on the scanned test documents.

    python3 bench/scan_bench.py BUILD_DIR/xov-qel-engine [tests/data/scans]

For every document of values.tsv:
  - `analyze --ocr` of the image-only scan: values found, OCR seconds a page;
  - `analyze` of the scan with an OCR text layer: whether it asks for OCR,
    values found, and how many of the printed words of each found value
    (read by an independent Tesseract run on a 200 dpi rendering of the
    unredacted scan) lie, across their whole width, inside the finding's
    areas;
  - `analyze --ocr` of that scan, all findings approved and redacted: values
    found, and values of the source (found or not) that Tesseract still reads
    on a 200 dpi rendering of the output; and, where zbarimg reads codes on
    a 200 dpi rendering of the input, how many it still reads on the output.
Needs Tesseract (spa), poppler-utils and zbar-tools.
"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unicodedata

TYPES = "RUT,correo,telefono,cuenta_bancaria,direccion,dato_sensible"


def norm(s):
    s = unicodedata.normalize("NFKD", s.lower())
    return "".join(c for c in s if c.isalnum())


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


def analyze(engine, pdf, ocr):
    args = [engine, "analyze", "--input", pdf, "--types", TYPES, "--max-preview-pages", "0"]
    if ocr:
        args.append("--ocr")
    t = time.monotonic()
    out = run(args).stdout
    return json.loads(out), time.monotonic() - t


def found(values, findings):
    keys = {}
    for f in findings:
        keys.setdefault((f["type"], norm(f["text"])), []).append(f)
    hit = {}
    for typ, value in values:
        hit[value] = keys.get((typ, norm(value)), [])
    return hit


def words_200dpi(pdf, tmp, tag):
    base = os.path.join(tmp, tag)
    run(["pdftoppm", "-r", "200", "-gray", "-png", "-singlefile", pdf, base])
    tsv = run(["tesseract", base + ".png", "stdout", "--psm", "11", "-l", "spa", "tsv"],
              env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout
    words = []
    for line in tsv.splitlines()[1:]:
        f = line.split("\t")
        if len(f) < 12 or not f[11].strip():
            continue
        l, t, w, h = (float(v) * 72 / 200 for v in f[6:10])
        words.append((f[11].strip(), (l, t, l + w, t + h)))
    return words


def codes_200dpi(png):
    """What zbarimg reads on a rendering (it fails when it reads nothing)."""
    r = subprocess.run(["zbarimg", "-q", png], capture_output=True, text=True)
    return [line for line in r.stdout.splitlines() if line]


def covered(box, rects, slack=0.5):
    """The word's width lies inside an area that holds its middle line (the
    reference reader's boxes are taller than the glyphs: they take in table
    rules and noise)."""
    l, t, r, b = box
    cy = (t + b) / 2
    for x0, y0, x1, y1 in rects:
        if x0 - slack <= l and r <= x1 + slack and y0 <= cy <= y1:
            return True
    return False


def main():
    engine = os.path.abspath(sys.argv[1])
    data = sys.argv[2] if len(sys.argv) > 2 else "tests/data/scans"
    docs = {}
    for line in open(os.path.join(data, "values.tsv"), encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        doc, typ, value = line.rstrip("\n").split("\t")
        docs.setdefault(doc, []).append((typ, value))
    totals = [0] * 8
    with tempfile.TemporaryDirectory() as tmp:
        for doc, values in docs.items():
            scan = os.path.join(data, doc + "_scan.pdf")
            layer = os.path.join(data, doc + "_ocr.pdf")
            if not os.path.exists(scan):  # not a scan of its own
                continue
            res, secs = analyze(engine, scan, True)
            ocr_hit = found(values, res["findings"])
            n_ocr = sum(1 for v in ocr_hit.values() if v)
            missing = [v for v, f in ocr_hit.items() if not f]

            res2, _ = analyze(engine, layer, False)
            layer_hit = found(values, res2["findings"])
            n_layer = sum(1 for v in layer_hit.values() if v)
            # Printed words of each found value, from an independent reading.
            words = words_200dpi(layer, tmp, doc + "_src")
            n_words = n_cov = 0
            for value, fs in layer_hit.items():
                if not fs:
                    continue
                rects = [(f["rect"]["x"], f["rect"]["y"], f["rect"]["x"] + f["rect"]["width"],
                          f["rect"]["y"] + f["rect"]["height"]) for f in fs]
                nv = norm(value)
                for text, box in words:
                    nt = norm(text)
                    if len(nt) < 2 or nt not in nv:
                        continue
                    # the word must lie on the line of one of the areas
                    cy = (box[1] + box[3]) / 2
                    if not any(y0 <= cy <= y1 and x0 - 40 <= box[0] <= x1 + 40
                               for x0, y0, x1, y1 in rects):
                        continue
                    n_words += 1
                    ok = covered(box, rects)
                    n_cov += ok
                    if not ok and os.environ.get("SCAN_BENCH_DEBUG"):
                        print("   not covered:", text, [round(v, 1) for v in box],
                              [[round(v, 1) for v in r] for r in rects])

            res3, _ = analyze(engine, layer, True)
            n_both = sum(1 for v in found(values, res3["findings"]).values() if v)
            findings = res3["findings"]
            for f in findings:
                f["status"] = "aprobado"
            fj = os.path.join(tmp, doc + "_findings.json")
            with open(fj, "w", encoding="utf-8") as fh:
                json.dump(findings, fh)
            outdir = os.path.join(tmp, doc + "_out")
            run([engine, "redact", "--input", layer, "--output-dir", outdir,
                 "--findings-json", fj, "--no-audit-json"])
            out_pdf = os.path.join(outdir, doc + "_ocr_censurado.pdf")
            base = os.path.join(tmp, doc + "_red")
            run(["pdftoppm", "-r", "200", "-png", "-singlefile", out_pdf, base])
            back = norm(run(["tesseract", base + ".png", "stdout", "-l", "spa"],
                            env=dict(os.environ, OMP_THREAD_LIMIT="1")).stdout)
            leaked = [v for _, v in values if norm(v) in back]
            print(f"{doc}: {len(values)} values | OCR of scan: {n_ocr} found, "
                  f"{secs:.1f} s/page | text layer: needs OCR {res2['needsOcr']}, "
                  f"{n_layer} found, printed words covered {n_cov}/{n_words} | with OCR: "
                  f"{n_both} found, read back after redaction: {len(leaked)}")
            if missing:
                print("   OCR missed:", ", ".join(missing))
            if leaked:
                print("   read back:", ", ".join(leaked))
            codes = codes_200dpi(os.path.join(tmp, doc + "_src.png"))
            if codes:
                print(f"   codes zbarimg reads: {len(codes)} on the input, "
                      f"{len(codes_200dpi(base + '.png'))} after redaction")
            for k, v in enumerate((len(values), n_ocr, secs, n_layer, n_cov, n_words, n_both,
                                   len(leaked))):
                totals[k] += v
    print(f"total: {totals[0]} values | OCR found {totals[1]}, {totals[2] / len(docs):.1f} "
          f"s/page | text layer found {totals[3]}, words covered {totals[4]}/{totals[5]} | "
          f"with OCR found {totals[6]}, read back {totals[7]}")


if __name__ == "__main__":
    main()
