#!/usr/bin/env bash
# Builds the layout test documents from the sources written below: a Writer
# letter set justified, hyphenated, in two columns (carta.pdf); a Calc sheet
# whose narrow cells wrap (tabla.pdf); a payroll sheet with a row number in
# the cell before each RUT and accounts as banks print them
# (remuneraciones.pdf); and a page with a QR code placed as a picture
# (qr.pdf); a Writer letter whose values also stand in the places Writer
# fills besides the page (canal.pdf: title and subject, bookmarks
# made from headings, header and footer, a footnote, a mailto link, a
# comment exported as an annotation, the tagged structure); the sheet
# again with its text drawn as outlines (tabla_curvas.pdf), and the letter
# printed through PostScript (carta_ps.pdf); and a certificate written as
# a web page and saved as PDF by a browser (certificado.pdf: Chromium's
# Skia PDF, each cell a box of its own, the page's title as the document's).
# Three documents to measure the address rule on: a municipal resolution
# (resolucion.pdf), a payroll whose narrow cells wrap the addresses
# (planilla.pdf) and a form with address fields (formulario.pdf).
# Every person, number and address is invented; the RUTs carry valid check
# digits. Needs LibreOffice (7.4 or later, for the export options), the
# Spanish hyphenation patterns (Debian hyphen-es), qrencode, Ghostscript,
# poppler-utils and Chromium with fonts-dejavu. Run from anywhere; writes
# next to this script: every document, or those named as arguments.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Soft hyphen: shown only when the line breaks there.
shy=$'\u00ad'

office_head='<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:draw="urn:oasis:names:tc:opendocument:xmlns:drawing:1.0"
 xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
 xmlns:xlink="http://www.w3.org/1999/xlink"
 xmlns:svg="urn:oasis:names:tc:opendocument:xmlns:svg-compatible:1.0"
 office:version="1.2"'

# ---- carta: justified, hyphenated, two columns -----------------------------
cat > "$work/carta.fodt" <<XML
$office_head office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
 <style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'"/>
</office:font-face-decls>
<office:styles>
 <style:default-style style:family="paragraph">
  <style:paragraph-properties fo:text-align="justify" fo:hyphenation-ladder-count="no-limit"/>
  <style:text-properties style:font-name="Liberation Serif" fo:font-size="11pt"
   fo:language="es" fo:country="CL" fo:hyphenate="true"
   fo:hyphenation-remain-char-count="2" fo:hyphenation-push-char-count="2"/>
 </style:default-style>
</office:styles>
<office:automatic-styles>
 <style:page-layout style:name="pm1">
  <style:page-layout-properties fo:page-width="21.59cm" fo:page-height="27.94cm"
   fo:margin-top="2cm" fo:margin-bottom="2cm" fo:margin-left="2.5cm" fo:margin-right="2.5cm">
   <style:columns fo:column-count="2" fo:column-gap="0.8cm"/>
  </style:page-layout-properties>
 </style:page-layout>
 <style:style style:name="P1" style:family="paragraph">
  <style:paragraph-properties fo:text-align="justify" fo:margin-bottom="0.2cm"/>
 </style:style>
</office:automatic-styles>
<office:master-styles>
 <style:master-page style:name="Standard" style:page-layout-name="pm1"/>
</office:master-styles>
<office:body><office:text>
<text:p text:style-name="P1">Santiago, 3 de marzo de 2026. Señora Carolina Andrea Fuenzalida Riquelme, RUT 15.432.876-9, presente. Por medio de la presente, la Corporación Municipal de Servicios Compartidos informa que su solicitud de revisión fue recibida por la oficina de partes, y que el expediente administrativo quedó registrado con el número de ingreso que consta al pie de esta comunicación.</text:p>
<text:p text:style-name="P1">Para consultas sobre la tramitación escriba a la casilla institucional atencion.usuarios@clinica-ejem${shy}plo.cl o llame a la mesa central +56 2 2345 6789, en horario de oficina; las sedes regionales atienden en el (32) 231 6648 y en el 2 2987 6543.</text:p>
<text:p text:style-name="P1">El sumario indica que el denunciado trabajaba amplia antigua en el mismo edificio de la avenida Liber${shy}tad 1020, segundo piso. La denunciante declaró que la denuncia fue ingresada por escrito ante la jefatura directa del servicio durante la tarde.</text:p>
<text:p text:style-name="P1">La trabajadora señaló como domicilio amplia antigua particular y propio la casa ubicada en la calle Santa Rosa 5678 de la comuna de San Miguel, donde recibe correspondencia.</text:p>
<text:p text:style-name="P1">El pago de la asignación se hará mediante transferencia electrónica a la cuenta que la interesada mantiene en la institución financiera indicada en su formulario de postulación, según consta en los antecedentes del expediente.</text:p>
<text:p text:style-name="P1">Finalmente, se deja constancia de que don Rodrigo Esteban Valdivia Cárcamo, RUT 9.876.543-3, actuó como ministro de fe en la diligencia, y que su teléfono de contacto es el 9 8765 4321.</text:p>
<text:p text:style-name="P1">Se recuerda que los antecedentes entregados en el marco de este procedimiento son reservados y solo podrán ser conocidos por las personas que intervienen en él, de acuerdo con la normativa interna de la corporación y con las instrucciones impartidas por la dirección jurídica. Cualquier modificación de los datos de contacto debe comunicarse oportunamente a la oficina de partes, indicando el número de ingreso del expediente y adjuntando los documentos que la respalden.</text:p>
<text:p text:style-name="P1">Para la notificación electrónica se utilizará la dirección de correo indicada por la interesada, cfuenzalida.riquelme@correo-ejemplo.cl, y en subsidio la casilla de su representante, don Matías Ignacio Henríquez Toro, RUT 13.579.246-2, quien fijó domicilio en la avenida Matta 1450, oficina 12, Santiago.</text:p>
<text:p text:style-name="P1">Se adjunta a la presente la nómina de testigos que declararon en el procedimiento: doña Javiera Paz Olivares Muñoz, RUT 12.345.678-5, funcionaria del departamento de finanzas, con domicilio en el pasaje Los Aromos 345, villa El Bosque, quien puede ser contactada en el teléfono (2) 2987 1234 o en la casilla javiera.olivares@servicio-ejemplo.cl; y don Tomás Andrés Figueroa Lagos, RUT 21.987.654-8, técnico del área de mantención, con domicilio en la calle Baquedano 880 de la comuna de Quilicura, teléfono +56 9 7654 3210.</text:p>
<text:p text:style-name="P1">Ambos testigos fueron citados a una audiencia complementaria, en la que ratificaron sus declaraciones y respondieron las preguntas formuladas por la fiscal instructora, quien dejó constancia de que ninguna de las partes presentó objeciones a su comparecencia ni solicitó nuevas diligencias dentro del plazo otorgado para ello por la resolución respectiva.</text:p>
<text:p text:style-name="P1">Sin otro particular, saluda atentamente a usted, la jefatura de la unidad de atención de personas de la corporación.</text:p>
</office:text></office:body></office:document>
XML

# ---- tabla: Calc sheet with wrapping cells --------------------------------
row() {  # one cell per argument
  printf '<table:table-row table:style-name="ro1">'
  for v in "$@"; do
    printf '<table:table-cell table:style-name="ce1" office:value-type="string"><text:p>%s</text:p></table:table-cell>' "$v"
  done
  printf '</table:table-row>\n'
}
# The opening of a Calc sheet named $1 whose columns are as wide as the
# widths after it, every cell wrapping its text inside a border; then
# row() for its rows and sheet_end.
sheet_head() {
  local table="$1" i
  shift
  printf '%s office:mimetype="application/vnd.oasis.opendocument.spreadsheet">\n<office:automatic-styles>\n' "$office_head"
  for i in $(seq 1 $#); do
    printf ' <style:style style:name="co%d" style:family="table-column"><style:table-column-properties style:column-width="%s"/></style:style>\n' "$i" "${!i}"
  done
  cat <<XML
 <style:style style:name="ro1" style:family="table-row"><style:table-row-properties style:use-optimal-row-height="true"/></style:style>
 <style:style style:name="ce1" style:family="table-cell">
  <style:table-cell-properties fo:wrap-option="wrap" style:vertical-align="top" fo:border="0.5pt solid #000000"/>
  <style:text-properties fo:font-size="10pt" fo:language="es" fo:country="CL"/>
 </style:style>
</office:automatic-styles>
<office:body><office:spreadsheet><table:table table:name="$table">
XML
  for i in $(seq 1 $#); do printf '<table:table-column table:style-name="co%d"/>\n' "$i"; done
}
sheet_end() {
  printf '%s\n' '</table:table></office:spreadsheet></office:body></office:document>'
}
{
sheet_head Beneficiarios 3.2cm 2.3cm 3.0cm 2.3cm 2.3cm 2.3cm
row "Nombre" "RUT" "Correo" "Teléfono" "Banco" "N° de cuenta"
row "Ana María Pérez Soto" "18.765.432-7" "ana.perez-soto@municipio-ejemplo.cl" "(2) 2345 6789" "Banco del Sur" "000123456789"
row "Luis Alberto Rojas Díaz" "7.654.321-6" "luis.rojas@correo.ejemplo.cl" "+56 32 231 6648" "Banco Austral" "45678912"
row "Marta Isabel Soto Leiva" "21.987.654-8" "msoto@servicio-salud-ejemplo.cl" "(41) 234 5678" "Cooperativa" "7712345098"
sheet_end
} > "$work/tabla.fods"

# ---- remuneraciones: a payroll sheet, row numbers beside RUTs ---------------
# Accounts as banks print them ("000-48213-75"), phones that wrap in their
# narrow cell, a row number in the cell before each RUT, a folio number.
{
sheet_head Remuneraciones 0.9cm 2.4cm 3.6cm 2.4cm 2.4cm 2.0cm
row "N°" "RUT" "Nombre" "Banco" "Cuenta corriente" "Teléfono"
row "1" "13456789-9" "Ana Rojas Vidal" "Banco BCI" "000-48213-75" "+56 9 5087 3312"
row "6" "19456123-7" "Pedro Soto Lagos" "Banco Estado" "12-34567-8" "(2) 2345 6789"
row "7" "15.234.876-2" "Marta Díaz Ruiz" "Banco Santander" "0012 3456 7890" "9 8765 4321"
row "8" "20.456.321-7" "Folio 317206459" "Cooperativa" "00071234568" "41 234 5678"
sheet_end
} > "$work/remuneraciones.fods"

# ---- qr: a verification code placed as a picture ---------------------------
qrencode -s 6 -m 2 -o "$work/qr.png" "https://municipalidad-ejemplo.cl/res/4512?rut=16543210-K"
cat > "$work/qr.fodt" <<XML
$office_head office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:p>Certificado de residencia N° 4512. Verifique la autenticidad de este documento escaneando el código con su teléfono.</text:p>
<text:p><draw:frame draw:name="qr" text:anchor-type="as-char" svg:width="4cm" svg:height="4cm"><draw:image><office:binary-data>$(base64 -w0 "$work/qr.png")</office:binary-data></draw:image></draw:frame></text:p>
<text:p>Emitido por la Dirección de Desarrollo Comunitario.</text:p>
</office:text></office:body></office:document>
XML

# ---- canal: the values in Writer's other channels too ------------------------
dc=http://purl.org/dc/elements/1.1/
cat > "$work/canal.fodt" <<XML
$office_head office:mimetype="application/vnd.oasis.opendocument.text">
<office:meta xmlns:dc="$dc"><dc:title>Sumario contra Rodrigo Fuentes, RUT 15.876.543-8</dc:title><dc:subject>Licencia medica de rodrigo.fuentes@correo.cl</dc:subject></office:meta>
<office:master-styles>
 <style:master-page style:name="Standard">
  <style:header><text:p>Expediente de Rodrigo Fuentes - RUT 15.876.543-8</text:p></style:header>
  <style:footer><text:p>Contacto: rodrigo.fuentes@correo.cl - +56 9 8765 4321</text:p></style:footer>
 </style:master-page>
</office:master-styles>
<office:body><office:text>
<text:h text:outline-level="1">Sumario de Rodrigo Fuentes RUT 15.876.543-8</text:h>
<text:p>El funcionario Rodrigo Fuentes, RUT 15.876.543-8, domiciliado en Avenida Los Carrera 1234, Temuco, presento una licencia medica.<text:note text:note-class="footnote"><text:note-citation>1</text:note-citation><text:note-body><text:p>Diagnostico informado por correo a rodrigo.fuentes@correo.cl.</text:p></text:note-body></text:note></text:p>
<text:p>Escribir a <text:a xlink:type="simple" xlink:href="mailto:rodrigo.fuentes@correo.cl">rodrigo.fuentes@correo.cl</text:a> o llamar al +56 9 8765 4321.<office:annotation xmlns:dc="$dc"><dc:creator>Revisor</dc:creator><text:p>Verificar RUT 15.876.543-8 con la cuenta corriente 001234567890.</text:p></office:annotation></text:p>
<text:h text:outline-level="2">Cuenta bancaria</text:h>
<text:p>Deposito por transferencia a la cuenta corriente 001234567890 del Banco Estado.</text:p>
</office:text></office:body></office:document>
XML

# ---- resolucion: a municipal resolution, its prose full of address words ----
# Departments and offices named like addresses, a comuna in a sentence, a
# folio after "N°", the sensitive categories of the law, an e-mail address
# wrapped after its own hyphen, and the addresses that are personal data.
cat > "$work/resolucion.fodt" <<XML
$office_head office:mimetype="application/vnd.oasis.opendocument.text">
<office:font-face-decls>
 <style:font-face style:name="Liberation Serif" svg:font-family="'Liberation Serif'"/>
</office:font-face-decls>
<office:styles>
 <style:default-style style:family="paragraph">
  <style:paragraph-properties fo:text-align="justify"/>
  <style:text-properties style:font-name="Liberation Serif" fo:font-size="11pt"
   fo:language="es" fo:country="CL"/>
 </style:default-style>
</office:styles>
<office:automatic-styles>
 <style:style style:name="P1" style:family="paragraph">
  <style:paragraph-properties fo:text-align="justify" fo:margin-bottom="0.2cm"/>
 </style:style>
 <style:style style:name="P2" style:family="paragraph">
  <style:paragraph-properties fo:text-align="justify" fo:margin-bottom="0.2cm" fo:margin-right="10.6cm"/>
 </style:style>
</office:automatic-styles>
<office:body><office:text>
<text:p text:style-name="P1">RESOLUCIÓN EXENTA N° 1284. Municipalidad de Puente Alto, Dirección de Desarrollo Comunitario.</text:p>
<text:p text:style-name="P1">VISTOS: la solicitud de ingreso N° 317206459 de la Oficina de Partes; y las facultades que confiere la ley orgánica de municipalidades.</text:p>
<text:p text:style-name="P1">CONSIDERANDO: que doña Paula Andrea Castillo Núñez, RUT 16.234.567-2, funcionaria con domicilio en calle Los Jazmines 1456, villa Los Presidentes, comuna de Puente Alto, presentó una denuncia por acoso laboral en contra de su jefatura directa.</text:p>
<text:p text:style-name="P1">Que la denunciante fijó domicilio en la avenida Concha y Toro 2233, departamento 41, Puente Alto, para efectos de las notificaciones, las que también podrán hacerse por la Oficina de Partes, por carta certificada o por correo electrónico.</text:p>
<text:p text:style-name="P2">Que el sindicato de trabajadores, cuya casilla es secretaria.sindicato2@correo-ejemplo.cl, pidió reserva.</text:p>
<text:p text:style-name="P1">Que la investigación no considerará la religión, las creencias religiosas, las opiniones políticas ni la afiliación política de las partes, ni su origen étnico, su pertenencia a un pueblo originario, su orientación sexual o su identidad de género, ni datos biométricos o datos genéticos.</text:p>
<text:p text:style-name="P1">Que la Región Metropolitana cuenta con una Oficina Regional de la Inspección del Trabajo, y que el domicilio en el que se practicarán las notificaciones es el indicado.</text:p>
<text:p text:style-name="P1">RESUELVO: instrúyase sumario administrativo y notifíquese a la interesada en su domicilio de pasaje El Roble 77, población San Gerónimo, comuna de Puente Alto, y a la Dirección de Obras Municipales.</text:p>
</office:text></office:body></office:document>
XML

# ---- planilla: a payroll whose narrow cells wrap the addresses ---------------
{
sheet_head Remuneraciones 0.8cm 3.6cm 2.3cm 3.4cm 2.3cm 2.3cm
row "N°" "Nombre" "RUT" "Dirección" "Banco" "Cuenta"
row "1" "Pedro Pablo Vergara Silva" "13.456.789-9" "Av. Grecia 1234, depto 1203, Ñuñoa" "Banco Estado" "23456789"
row "2" "Claudia Soledad Muñoz Reyes" "17.654.321-3" "Pasaje Los Olmos 345, villa San Luis, Maipú" "Banco de Chile" "98765432"
row "3" "Jorge Andrés Tapia Rivas" "10.987.654-2" "Calle Maipú 880, Concepción" "Banco BCI" "11122233"
row "4" "Valentina Rojas Pino" "19.456.123-7" "Villa Los Héroes, pasaje 3, casa 12, Rancagua" "Banco Estado" "55566677"
row "5" "Ricardo Fuentes Olea" "14.321.987-9" "Avenida Pedro de Valdivia 1520, oficina 305, Providencia" "Scotiabank" "44455566"
sheet_end
} > "$work/planilla.fods"

# ---- formulario: a form with address fields ----------------------------------
field() {  # label, value: one table row
  printf '<table:table-row><table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell><table:table-cell office:value-type="string"><text:p>%s</text:p></table:table-cell></table:table-row>\n' "$1" "$2"
}
{
cat <<XML
$office_head office:mimetype="application/vnd.oasis.opendocument.text">
<office:body><office:text>
<text:p>FORMULARIO DE POSTULACIÓN AL SUBSIDIO HABITACIONAL</text:p>
<text:p>Nombre: Marcela Ignacia Soto Vidal</text:p>
<text:p>RUT: 18.234.567-9</text:p>
<text:p>Domicilio: Los Aromos 345, Maipú</text:p>
<text:p>Dirección: calle Los Robles 1234, comuna de Concepción</text:p>
<text:p>Región: Región Metropolitana</text:p>
<text:p>Domicilio particular:</text:p>
<text:p>Pasaje Las Rosas 123, villa El Sol, La Florida</text:p>
<text:p>Teléfono: +56 9 5087 3312</text:p>
<text:p>Datos del cónyuge</text:p>
<table:table table:name="Conyuge">
<table:table-column table:number-columns-repeated="2"/>
XML
field "Nombre" "Felipe Antonio Lagos Mena"
field "Domicilio" "Avenida Vicuña Mackenna 4860, block B, depto 22, Macul"
field "Dirección laboral" "Oficina de Partes del Servicio"
field "Comuna" "Macul"
cat <<XML
</table:table>
<text:p>Domicilio</text:p>
<text:p>Declaro que los datos consignados son verdaderos.</text:p>
</office:text></office:body></office:document>
XML
} > "$work/formulario.fodt"

# Whether the document `$1` is to be written: every one when no argument
# names any.
want() { ! (($# > 1)) || [[ " ${*:2} " == *" $1 "* ]]; }
args=("$@")

office() {
  soffice --headless --norestore "-env:UserInstallation=file://$work/profile" \
    --convert-to "$1" --outdir "$work" "$work/$2" >/dev/null 2>&1
}
for name in carta tabla remuneraciones qr resolucion planilla formulario; do
  ext=fodt
  [ "$name" = tabla ] || [ "$name" = remuneraciones ] || [ "$name" = planilla ] && ext=fods
  if want "$name" "${args[@]}"; then
    office pdf "$name.$ext"
    cp "$work/$name.pdf" "$here/$name.pdf"
  fi
done
yes='{"type":"boolean","value":"true"}'
if want canal "${args[@]}"; then
  office "pdf:writer_pdf_Export:{\"ExportBookmarks\":$yes,\"ExportNotes\":$yes,\"UseTaggedPDF\":$yes}" \
    canal.fodt
  cp "$work/canal.pdf" "$here/canal.pdf"
fi
# tabla_curvas: the same sheet with its text drawn as outlines, as a print
# path that drops the fonts leaves it (Ghostscript's -dNoOutputFonts).
if want tabla_curvas "${args[@]}"; then
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -dNoOutputFonts \
    -o "$here/tabla_curvas.pdf" "$here/tabla.pdf"
fi
# carta_ps: the letter printed through PostScript; its fonts come back
# without any way to the letters, so its text layer reads as U+FFFD.
if want carta_ps "${args[@]}"; then
  pdftops "$here/carta.pdf" "$work/carta.ps"
  ps2pdf "$work/carta.ps" "$here/carta_ps.pdf"
fi

# ---- certificado: a web page saved as PDF by a browser ----------------------
if want certificado "${args[@]}"; then
  cat > "$work/certificado.html" <<'HTML'
<!DOCTYPE html><html lang="es"><head><meta charset="utf-8">
<title>Certificado de Rodrigo Fuentes 15.876.543-8</title>
<style>
body { font-family: "DejaVu Sans", sans-serif; font-size: 11pt; margin: 2cm; }
table { border-collapse: collapse; width: 100%; }
td, th { border: 1px solid #444; padding: 4px 6px; text-align: left; }
td.n { text-align: right; }
p.j { text-align: justify; }
p.pie { font-size: 8pt; color: #555; }
h1 { font-size: 15pt; }
</style></head><body>
<h1>Certificado de Licencia Médica N° 4512</h1>
<p class="j">La Comisión de Medicina Preventiva certifica que don <b>Rodrigo Esteban Fuentes
Lagos</b>, RUT <span>15.876</span>.543-8, domiciliado en Avenida Los Carrera 1234, Temuco,
presentó una licencia médica por un diagnóstico de trastorno ansioso, la que fue acogida por el
período indicado en la tabla siguiente. Para consultas escriba a
<a href="mailto:rodrigo.fuentes@correo.cl">rodrigo.fuentes@correo.cl</a> o llame al
+56 9 8765 4321.</p>
<table>
<tr><th>Nombre</th><th>RUT</th><th>Correo</th><th>Teléfono</th></tr>
<tr><td>Ana María Pérez Soto</td><td class="n">18.765.432-7</td>
<td>ana.perez-soto@municipio-ejemplo.cl</td><td>(2) 2345 6789</td></tr>
<tr><td>Luis Alberto Rojas Díaz</td><td class="n">7.654.321-6</td>
<td>luis.rojas@correo.ejemplo.cl</td><td>+56 32 231 6648</td></tr>
</table>
<p>El pago se hará por transferencia a la cuenta corriente 001234567890 del Banco Estado.</p>
<p class="pie">Documento generado electrónicamente para 21.987.654-8. Verifique en
https://tramites-ejemplo.cl/v?rut=21987654-8</p>
</body></html>
HTML
  chromium --headless --no-sandbox --disable-gpu --no-pdf-header-footer \
    --user-data-dir="$work/chromium" --print-to-pdf="$here/certificado.pdf" \
    "file://$work/certificado.html" >/dev/null 2>&1
fi
