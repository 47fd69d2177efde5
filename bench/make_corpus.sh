#!/usr/bin/env bash
# Writes a long text PDF of Spanish prose with MuPDF's `mutool create`.
#   bench/make_corpus.sh OUT.pdf PAGES DENSITY
# DENSITY is the number of personal values per page (0.2 = one every five
# pages). Values cycle through RUTs, e-mails, phones, bank accounts,
# addresses, sensitive keywords and QR mentions.
set -euo pipefail
out="$1"; pages="$2"; density="$3"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

awk -v pages="$pages" -v density="$density" -v dir="$work" 'BEGIN {
  srand(7);
  split("el la los las de del en por para con sin sobre entre hacia desde durante " \
        "municipalidad solicitud respuesta documento antecedente resolucion oficio " \
        "informe acuerdo servicio publico transparencia funcionario plazo articulo " \
        "ley decreto consejo tribunal expediente tramite registro contrato proceso", W, " ");
  nw = length(W);
  split("RUT 12.345.678-5|correo maria.soto@example.org|fono +56 9 1234 5678|" \
        "cuenta corriente 12345678901|calle Los Robles 1234, comuna de Concepcion|" \
        "licencia medica por diagnostico reservado|Codigo QR del anexo|" \
        "RUT 9.876.543-3|depto 45 de la villa Los Aromos|transferencia al banco 000123456789", V, "|");
  nv = length(V);
  debt = 0;
  for (p = 1; p <= pages; p++) {
    f = sprintf("%s/p%05d.txt", dir, p);
    print "%%MediaBox 0 0 612 792" > f;
    print "%%Font F1 Helvetica" > f;
    print "BT /F1 10 Tf 12 TL 60 740 Td" > f;
    debt += density;
    lines = 52;
    for (l = 1; l <= lines; l++) {
      s = "";
      while (length(s) < 85) s = s W[int(rand() * nw) + 1] " ";
      if (debt >= 1 && rand() < (debt / (lines - l + 1)) * 1.5) {
        s = s V[int(rand() * nv) + 1];
        debt -= 1;
      }
      print "(" s ") Tj T*" > f;
    }
    print "ET" > f;
    close(f);
  }
}'
mutool create -o "$out" "$work"/p*.txt
