#!/usr/bin/env python3
"""Recall, precision and F2 of the names detector ("nombre") on the names
corpus of tests/data/names, per form of name and per source (the text
PDFs; their scans, made by its make_corpus.sh, analysed with --ocr), and
what a redaction of every finding leaves readable.

    python3 bench/names_bench.py ENGINE [CORPUS_DIR]

CORPUS_DIR (tests/data/names unless given) holds the text PDFs, names.tsv
and the one make_*.sh script that builds them and, with --scans OUT_DIR,
their scans (bench/names_blind is the blind corpus, written before the
detector was read).

names.tsv lists every name and every trap of each document. A listed name
is found when a "nombre" finding's text is the name, holds it, or is two or
more of its words (letter case, accents and punctuation aside; a later
mention must be the mention itself); a finding is right when it is found so
for a listed name, and a trap is boxed when a finding's words lie within
it. After approving every finding and redacting, no listed name, nor two
of its words in a row, may be read back from the output, neither by
pdftotext nor by Tesseract on a 150 dpi rendering, and on text PDFs every
trap must still be there. Needs
poppler-utils, ImageMagick 6 and Tesseract (spa).
"""
import collections
import csv
import json
import os
import re
import subprocess
import sys
import tempfile
import unicodedata

CORPUS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data", "names")
# The addresses' findings would take the streets with them.
TYPES = "RUT,correo,telefono,nombre"


def fold(s):
    s = unicodedata.normalize("NFD", s.replace("\u2019", "'"))
    s = "".join(c for c in s if not unicodedata.combining(c)).lower()
    s = re.sub(r"[^\w']+", " ", s)
    return " ".join(s.split())


def words(s):
    return fold(s).split()


def contains(big, small):
    b, s = big.split(), small.split()
    return any(b[i:i + len(s)] == s for i in range(len(b) - len(s) + 1))


PARTICLES = {"de", "del", "la", "las", "los"}


def found(finding, name, mention=False):
    f, n = fold(finding), fold(name)
    if mention:
        # A later mention is the mention itself, its particles aside.
        core = [w for w in n.split() if w not in PARTICLES]
        return [w for w in f.split() if w not in PARTICLES] == core
    if f == n or contains(f, n):
        return True
    return len(f.split()) >= 2 and len(n.split()) >= 2 and contains(n, f)


def boxes_trap(finding, trap):
    f, t = fold(finding), fold(trap)
    return contains(t, f) or contains(f, t)


def readable(text, name):
    """The name, or two of its words in a row, read back."""
    t = fold(text)
    w = [x for x in fold(name).split() if x not in PARTICLES]
    pieces = [" ".join(w)] + [" ".join(w[i:i + 2]) for i in range(len(w) - 1)]
    return any(re.search(r"(?<!\w)" + re.escape(p) + r"(?!\w)", t) for p in pieces if p)


def run(args):
    r = subprocess.run(args, capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"{args[0]} failed: {r.stderr}")
    return r.stdout


def engine_json(engine, args):
    out = json.loads(run([engine] + args))
    if not out.get("ok"):
        raise SystemExit(f"engine error: {out}")
    return out


def ocr_text(pdf, work):
    base = os.path.join(work, "page")
    for f in os.listdir(work):
        if f.startswith("page"):
            os.remove(os.path.join(work, f))
    run(["pdftoppm", "-r", "150", "-gray", pdf, base])
    text = []
    for f in sorted(os.listdir(work)):
        if f.startswith("page"):
            text.append(run(["tesseract", os.path.join(work, f), "-", "-l", "spa"]))
    return "\n".join(text)


def f2(p, r):
    return 5 * p * r / (4 * p + r) if p + r else 0.0


def make_script(corpus):
    scripts = sorted(f for f in os.listdir(corpus) if f.startswith("make_") and f.endswith(".sh"))
    if len(scripts) != 1:
        raise SystemExit(f"{corpus}: expected one make_*.sh script, found {scripts}")
    return os.path.join(corpus, scripts[0])


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit("usage: names_bench.py ENGINE [CORPUS_DIR]")
    engine = os.path.abspath(sys.argv[1])
    corpus = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else CORPUS
    rows = list(csv.DictReader(open(os.path.join(corpus, "names.tsv"), encoding="utf-8"),
                               delimiter="\t"))
    docs = list(dict.fromkeys(r["doc"] for r in rows))
    with tempfile.TemporaryDirectory() as work:
        scans = os.path.join(work, "scans")
        run(["bash", make_script(corpus), "--scans", scans])
        per_form = collections.defaultdict(lambda: [0, 0])  # (source, form) -> found, total
        totals = collections.defaultdict(lambda: collections.Counter())
        problems = []
        sources = (("texto", corpus, "", []), ("escaneo", scans, "_scan", ["--ocr"]))
        for source, folder, suffix, extra in sources:
            for doc in docs:
                pdf = os.path.join(folder, doc + suffix + ".pdf")
                result = engine_json(engine, ["analyze", "--input", pdf, "--types", TYPES,
                                              "--max-preview-pages", "0"] + extra)
                names = [f["text"] for f in result["findings"] if f["type"] == "nombre"]
                mine = [r for r in rows if r["doc"] == doc]
                t = totals[source]
                for r in mine:
                    if r["kind"] != "nombre":
                        if any(boxes_trap(n, r["text"]) for n in names):
                            t["traps_boxed"] += 1
                            problems.append(f"{source} {doc}: trap boxed: {r['text']}")
                        t["traps"] += 1
                        continue
                    ok = any(found(n, r["text"], r["form"] == "mencion") for n in names)
                    per_form[(source, r["form"])][0] += ok
                    per_form[(source, r["form"])][1] += 1
                    t["names"] += 1
                    t["found"] += ok
                    if r["person"] == "privada":
                        t["private"] += 1
                        t["private_found"] += ok
                    if not ok:
                        problems.append(f"{source} {doc}: missed ({r['form']}): {r['text']}")
                for n in dict.fromkeys(fold(n) for n in names):
                    right = any(found(n, r["text"]) for r in mine if r["kind"] == "nombre")
                    t["findings"] += 1
                    t["right"] += right
                    if not right:
                        problems.append(f"{source} {doc}: wrong finding: {n}")
                # Approve everything, redact, read back.
                approved = result["findings"]
                for f in approved:
                    f["status"] = "aprobado"
                reviewed = os.path.join(work, "reviewed.json")
                json.dump(approved, open(reviewed, "w"))
                out_dir = os.path.join(work, "out")
                red = engine_json(engine, ["redact", "--input", pdf, "--output-dir", out_dir,
                                           "--findings-json", reviewed, "--no-audit-json"]
                                  + (["--ocr-applied"] if extra else []))
                layer = run(["pdftotext", red["outputPdf"], "-"])
                seen = ocr_text(red["outputPdf"], work)
                for r in mine:
                    if r["kind"] == "nombre":
                        for how, text in (("text layer", layer), ("tesseract", seen)):
                            if readable(text, r["text"]):
                                t["leaks"] += 1
                                problems.append(f"{source} {doc}: {how} reads {r['text']}")
                    elif source == "texto" and fold(r["text"]) not in fold(layer):
                        t["traps_lost"] += 1
                        problems.append(f"{source} {doc}: trap no longer readable: {r['text']}")
        print("source   recall  private  precision  F2     traps boxed  leaks")
        for source, t in totals.items():
            r = t["found"] / t["names"]
            p = t["right"] / t["findings"] if t["findings"] else 0.0
            print(f"{source:8} {r:6.1%}  {t['private_found'] / t['private']:6.1%}   {p:6.1%}"
                  f"     {f2(p, r):.3f}  {t['traps_boxed']}/{t['traps']}"
                  f"          {t['leaks']}")
        print("\nrecall per form")
        for (source, form), (k, n) in sorted(per_form.items()):
            print(f"  {source:8} {form:17} {k}/{n}")
        if problems:
            print("\n" + "\n".join(problems))


if __name__ == "__main__":
    main()
