"""Values found and left readable, on the scanned test documents.

    python3 bench/scan_bench.py BUILD_DIR/xov-qel-engine [tests/data/scans] [DOC ...]

For every document of values.tsv, each source that exists:
  - "texto": the born-digital PDF (<doc>_texto.pdf), analysed as it is;
  - "scan": the image-only scan (<doc>_scan.pdf) with `analyze --ocr`, and
    its OCR seconds a page;
  - "copia": the scan with a copier's OCR text layer (<doc>_ocr.pdf), as
    analysed; and "copia+ocr": the same with `--ocr`.
It reports the values found, by type; after every finding is approved and
redacted in each of the three modes, the source's values (found or not)
that `pdftotext` or an independent Tesseract run on a 200 dpi rendering
still reads; and, for sources with a text layer, the share of the layer's
ordinary words (those of no value) that the output's text layer keeps;
where zbarimg reads codes on a 200 dpi rendering of the input, how many it
still reads on the output. On
the copier copies it also counts how many printed words of each found value
(read by Tesseract on the unredacted page) lie, across their whole width,
inside the finding's areas. A value is found when a finding of its type has
its key (RUT, e-mail, phone: the corrected value) or its text; an address
when findings of its type hold every one of its words.
Needs Tesseract (spa), poppler-utils and zbar-tools. SCAN_BENCH_DEBUG=1
lists misses; SCAN_BENCH_TYPES replaces the types analysed (values of the
others then count as missed).
"""
import concurrent.futures
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unicodedata

TYPES = os.environ.get("SCAN_BENCH_TYPES",
                       "RUT,correo,telefono,cuenta_bancaria,direccion,dato_sensible")
MODES = ("estandar", "compacta", "maxima")
# Documents that hold no personal data (numbers, amounts and references
# only): every finding on them is a false one.
NO_VALUES = ("resolucion",)
DEBUG = os.environ.get("SCAN_BENCH_DEBUG")


def norm(s):
    s = unicodedata.normalize("NFKD", s.lower())
    return "".join(c for c in s if c.isalnum())


def run(args, **kw):
    return subprocess.run(args, check=True, capture_output=True, text=True, **kw)


def tesseract_env():
    return dict(os.environ, OMP_THREAD_LIMIT="1")


def analyze(engine, pdf, ocr):
    args = [engine, "analyze", "--input", pdf, "--types", TYPES, "--max-preview-pages", "0"]
    if ocr:
        args.append("--ocr")
    t = time.monotonic()
    out = run(args).stdout
    return json.loads(out), time.monotonic() - t


def value_found(typ, value, findings):
    mine = [f for f in findings if f["type"] == typ]
    if typ == "direccion":
        held = norm(" ".join(f["text"] for f in mine))
        return all(norm(w) in held for w in value.split() if norm(w))
    nv = norm(value)
    for f in mine:
        key = f.get("similarKey", "").split(":", 1)[-1]
        if norm(f["text"]) == nv or norm(key) == nv:
            return True
        # a phone's key keeps its digits only: +56 9 ... and 9 ... are one value
        if typ == "telefono" and len(nv) >= 8 and norm(key).endswith(nv[-8:]):
            return True
    return False


def probes(typ, value):
    """Texts (or patterns) whose presence in a normalised reading means the
    value is readable."""
    if typ == "RUT":
        return [norm(value.split("-")[0])]
    if typ == "correo":
        # the local part with the domain's start after it (what OCR makes of
        # the "@" may stand between): a local part alone is often a name
        # printed beside the address ("Antonia Silva" holds "asilva")
        local, domain = value.split("@", 1)
        return [re.compile(re.escape(norm(local)) + ".{0,2}" + re.escape(norm(domain)[:4]))]
    if typ == "telefono":
        return [norm(value)[-8:]] if len(norm(value)) >= 8 else [norm(value)]
    if typ == "direccion":
        m = re.search(r"(\w+)\s+(\d{2,})", value)
        return [norm(m.group(1) + m.group(2))] if m else [norm(value)]
    return [norm(value)]


def readable(probe, text):
    if isinstance(probe, str):
        return bool(probe) and probe in text
    return bool(probe.search(text))


def codes_200dpi(png):
    """What zbarimg reads on a rendering (it fails when it reads nothing)."""
    r = subprocess.run(["zbarimg", "-q", png], capture_output=True, text=True)
    return [line for line in r.stdout.splitlines() if line]


def read_back(pdf, tmp, tag):
    text = run(["pdftotext", pdf, "-"]).stdout
    base = os.path.join(tmp, tag)
    run(["pdftoppm", "-r", "200", "-png", "-singlefile", "-f", "1", pdf, base])
    seen = run(["tesseract", base + ".png", "stdout", "-l", "spa"], env=tesseract_env()).stdout
    return text, norm(text), norm(seen), codes_200dpi(base + ".png")


def ordinary_words(text, values):
    parts = set()
    for _, v in values:
        for w in re.split(r"[\s@.,-]+", v):
            if norm(w):
                parts.add(norm(w))
    words = {}
    for w in re.findall(r"[^\W\d_]{4,}", text):
        n = norm(w)
        # a word that holds a value's part is that value as OCR read it
        # ("drojasWcorreo" from drojas@correo-ejemplo.cl)
        if n and n not in parts and not any(n in p or (len(p) >= 4 and p in n)
                                            for p in parts):
            words[n] = words.get(n, 0) + 1
    return words


def words_200dpi(pdf, tmp, tag):
    base = os.path.join(tmp, tag)
    run(["pdftoppm", "-r", "200", "-gray", "-png", "-singlefile", pdf, base])
    tsv = run(["tesseract", base + ".png", "stdout", "--psm", "11", "-l", "spa", "tsv"],
              env=tesseract_env()).stdout
    words = []
    for line in tsv.splitlines()[1:]:
        f = line.split("\t")
        if len(f) < 12 or not f[11].strip():
            continue
        l, t, w, h = (float(v) * 72 / 200 for v in f[6:10])
        words.append((f[11].strip(), (l, t, l + w, t + h)))
    return words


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


def words_covered(values, findings, words):
    n_words = n_cov = 0
    for typ, value in values:
        fs = [f for f in findings if f["type"] == typ and value_found(typ, value, [f])]
        if not fs:
            continue
        rects = [(f["rect"]["x"], f["rect"]["y"], f["rect"]["x"] + f["rect"]["width"],
                  f["rect"]["y"] + f["rect"]["height"]) for f in fs]
        nv = norm(value)
        for text, box in words:
            nt = norm(text)
            if len(nt) < 2 or nt not in nv:
                continue
            cy = (box[1] + box[3]) / 2
            if not any(y0 <= cy <= y1 and x0 - 40 <= box[0] <= x1 + 40
                       for x0, y0, x1, y1 in rects):
                continue
            n_words += 1
            n_cov += covered(box, rects)
    return n_cov, n_words


def measure_source(engine, doc, source, pdf, ocr, values, tmp):
    res, secs = analyze(engine, pdf, ocr)
    findings = res["findings"]
    found = {(t, v): value_found(t, v, findings) for t, v in values}
    r = {"doc": doc, "source": source, "secs": secs, "pages": max(1, res["pages"]),
         "found": found, "findings": len(findings), "readable": {}, "kept": {},
         "needs_ocr": res["needsOcr"],
         "types": sorted(f["type"] for f in findings)}
    in_text = run(["pdftotext", pdf, "-"]).stdout
    src = os.path.join(tmp, f"{doc}_{source}_in")
    run(["pdftoppm", "-r", "200", "-png", "-singlefile", "-f", "1", pdf, src])
    r["codes_in"] = len(codes_200dpi(src + ".png"))
    r["codes"] = {}
    ordinary = ordinary_words(in_text, values)
    for f in findings:
        f["status"] = "aprobado"
    fj = os.path.join(tmp, f"{doc}_{source}_findings.json")
    with open(fj, "w", encoding="utf-8") as fh:
        json.dump(findings, fh)
    for mode in MODES:
        outdir = os.path.join(tmp, f"{doc}_{source}_{mode}")
        args = [engine, "redact", "--input", pdf, "--output-dir", outdir, "--findings-json", fj,
                "--no-audit-json", "--optimization", mode]
        if res["ocrApplied"]:
            args.append("--ocr-applied")
        if findings:
            done = json.loads(run(args).stdout)
            if not done.get("ok") or not done.get("outputPdf"):
                raise RuntimeError(f"{doc} {source} {mode}: redaction gave {done}")
            out_pdf = done["outputPdf"]
        else:  # nothing to redact: the engine refuses, the input stays as it is
            out_pdf = pdf
        text, ntext, nseen, codes = read_back(out_pdf, tmp, f"{doc}_{source}_{mode}")
        r["codes"][mode] = len(codes)
        r["readable"][mode] = [v for t, v in values
                               if any(readable(p, ntext) or readable(p, nseen)
                                      for p in probes(t, v))]
        out_words = ordinary_words(text, values)
        total = sum(ordinary.values())
        kept = sum(min(n, out_words.get(w, 0)) for w, n in ordinary.items())
        r["kept"][mode] = (kept, total)
    if source == "copia":
        r["covered"] = words_covered(values, findings, words_200dpi(pdf, tmp, doc + "_src"))
    return r


def main():
    engine = os.path.abspath(sys.argv[1])
    data = sys.argv[2] if len(sys.argv) > 2 else "tests/data/scans"
    only = set(sys.argv[3:])
    docs = {}
    for line in open(os.path.join(data, "values.tsv"), encoding="utf-8"):
        if line.startswith("#") or not line.strip():
            continue
        doc, typ, value = line.rstrip("\n").split("\t")
        if not only or doc in only:
            docs.setdefault(doc, []).append((typ, value))
    for doc in NO_VALUES:
        if not only or doc in only:
            docs.setdefault(doc, [])
    jobs = []
    with tempfile.TemporaryDirectory() as tmp, \
            concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for doc, values in docs.items():
            for source, suffix, ocr in (("texto", "_texto", False), ("scan", "_scan", True),
                                        ("copia", "_ocr", False), ("copia+ocr", "_ocr", True)):
                pdf = os.path.join(data, doc + suffix + ".pdf")
                if os.path.exists(pdf) and os.path.exists(os.path.join(data, doc + "_scan.pdf")):
                    jobs.append(pool.submit(measure_source, engine, doc, source, pdf, ocr, values,
                                            tmp))
        results = [j.result() for j in jobs]
    by_source = {}
    for r in results:
        by_source.setdefault(r["source"], []).append(r)
    types = sorted({t for vs in docs.values() for t, _ in vs})
    for source, rs in by_source.items():
        n = sum(len(r["found"]) for r in rs)
        hit = sum(sum(r["found"].values()) for r in rs)
        per_type = []
        for t in types:
            tn = sum(1 for r in rs for (tt, _) in r["found"] if tt == t)
            th = sum(1 for r in rs for (tt, _), ok in r["found"].items() if tt == t and ok)
            if tn:
                per_type.append(f"{t} {th}/{tn}")
        readable = {m: sum(len(r["readable"][m]) for r in rs) for m in MODES}
        kept = {m: (sum(r["kept"][m][0] for r in rs), sum(r["kept"][m][1] for r in rs))
                for m in MODES}
        line = (f"{source:10} {len(rs)} docs | found {hit}/{n} ({', '.join(per_type)}) | "
                f"readable after redaction " +
                " ".join(f"{m} {readable[m]}" for m in MODES))
        if any(k[1] for k in kept.values()):
            line += " | ordinary words kept " + " ".join(
                f"{m} {k[0]}/{k[1]}" for m, k in kept.items())
        codes_in = sum(r["codes_in"] for r in rs)
        if codes_in:
            line += f" | codes zbarimg reads: {codes_in} on the inputs, after redaction " + " ".join(
                f"{m} {sum(r['codes'][m] for r in rs)}" for m in MODES)
        if source == "scan":
            secs = sum(r["secs"] for r in rs) / sum(r["pages"] for r in rs)
            line += f" | {secs:.1f} s/page"
        if source == "copia":
            cov = (sum(r["covered"][0] for r in rs), sum(r["covered"][1] for r in rs))
            line += f" | printed words covered {cov[0]}/{cov[1]}"
            line += f" | needs OCR {sum(r['needs_ocr'] for r in rs)}/{len(rs)}"
        print(line)
        for r in rs:
            missed = [v for (_, v), ok in r["found"].items() if not ok]
            leaked = sorted({v for m in MODES for v in r["readable"][m]})
            detail = f"   {r['doc']}: found {len(r['found']) - len(missed)}/{len(r['found'])}"
            detail += f", {r['findings']} findings"
            detail += " | kept " + " ".join(f"{r['kept'][m][0]}/{r['kept'][m][1]}" for m in MODES)
            if DEBUG and missed:
                detail += " | missed: " + ", ".join(missed)
            if leaked:
                detail += " | readable: " + ", ".join(leaked)
            if r["doc"] in NO_VALUES:
                counts = {t: r["types"].count(t) for t in sorted(set(r["types"]))}
                detail += " | holds no personal data; findings: " + (
                    ", ".join(f"{t} {n}" for t, n in counts.items()) or "none")
            print(detail)


if __name__ == "__main__":
    main()
