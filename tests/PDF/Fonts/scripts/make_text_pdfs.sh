#!/usr/bin/env bash
# Writes a dozen PDF files with text in many fonts, made by the tools that make such files in the wild:
# the office suite (headless, a private profile), cairo (SVG and PDF through rsvg-convert and
# pdftocairo) and Ghostscript (PostScript and PDF through pdfwrite). The font corpus test compares the
# text our font layer reads on every page of them with pdftotext's:
#   tests/PDF/Fonts/scripts/make_text_pdfs.sh DIR
#   KV_TEXT_PDF_DIR=DIR build-dev/tests/pdf_tests --gtest_filter='FontCorpus.*'
set -euo pipefail
out="${1:?usage: make_text_pdfs.sh DIR}"
mkdir -p "$out"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Office documents: Latin text with ligatures, dashes, quotes and the euro sign, Greek and Cyrillic,
# Chinese in WenQuanYi, mathematical letters beyond the first plane, bold and italic faces.
cat >"$work/latin.html" <<'EOF'
<html><head><meta charset="utf-8"></head><body>
<p><font face="Liberation Serif">Office fish fly: “quotes” – dashes — €42, naïve café, Œuvre ß.</font></p>
<p><font face="Liberation Sans"><b>Bold sans</b> <i>italic sans</i> 0123456789 (a+b)=c.</font></p>
<p><font face="Liberation Mono">Mono: if (x &lt; 10) { return x; }</font></p>
<p><font face="DejaVu Sans">Ελληνικά και кириллица: Съешь же ещё этих мягких булок.</font></p>
</body></html>
EOF
cat >"$work/cjk.html" <<'EOF'
<html><head><meta charset="utf-8"></head><body>
<p><font face="WenQuanYi Zen Hei">汉字测试：天地玄黄，宇宙洪荒。日月盈昃，辰宿列张。</font></p>
<p><font face="DejaVu Serif">Serif text, then 𝐀𝐁𝐂 and ∑ ∫ √ ≤ ≥ ≠.</font></p>
</body></html>
EOF
cat >"$work/lm.html" <<'EOF'
<html><head><meta charset="utf-8"></head><body>
<p><font face="LM Roman 10">Latin Modern: difficult office workflow, “Typeset” — 3–4 pages.</font></p>
<p><font face="DejaVu Sans Mono">Monospace ∀x ∈ ℝ: x² ≥ 0</font></p>
</body></html>
EOF
for doc in latin cjk lm; do
  timeout 180 soffice --headless "-env:UserInstallation=file://$work/profile" --convert-to pdf \
    --outdir "$work" "$work/$doc.html" >/dev/null 2>&1
  cp "$work/$doc.pdf" "$out/office-$doc.pdf"
done

# cairo: SVG text through rsvg-convert, and an office file drawn again by pdftocairo.
cat >"$work/text.svg" <<'EOF'
<svg xmlns="http://www.w3.org/2000/svg" width="420" height="160">
<text x="10" y="30" font-family="Liberation Sans" font-size="18">Hello world a–b fi “cairo” €5</text>
<text x="10" y="60" font-family="DejaVu Serif" font-size="18">Zweite Zeile Ærø 𝐀𝐁</text>
<text x="10" y="90" font-family="Nimbus Roman" font-size="18">Nimbus Roman fifteen flowers</text>
<text x="10" y="120" font-family="WenQuanYi Zen Hei" font-size="18">中文 cairo</text>
<text x="10" y="150" font-family="Latin Modern Sans" font-size="18">Latin Modern Sans — done.</text>
</svg>
EOF
rsvg-convert -f pdf -o "$out/cairo-svg.pdf" "$work/text.svg"
for doc in latin cjk lm; do
  pdftocairo -pdf "$out/office-$doc.pdf" "$out/cairo-$doc.pdf"
done

# Ghostscript: PostScript shown in the URW base fonts (Type 1 programs), and office files distilled again.
cat >"$work/text.ps" <<'EOF'
%!PS
/latin1 { findfont dup length dict begin { 1 index /FID ne { def } { pop pop } ifelse } forall
  /Encoding ISOLatin1Encoding def currentdict end } def
/show-in { dup latin1 definefont 16 scalefont setfont moveto show } def
(Times roman: office affine — “fluff”) 40 740 /NimbusRoman-Regular show-in
(Helvetica bold: 0123456789 ÄÖÜ) 40 710 /NimbusSans-Bold show-in
(Courier: if \(a < b\) { }) 40 680 /NimbusMonoPS-Regular show-in
(abc) 40 650 /StandardSymbolsPS findfont 16 scalefont setfont moveto show
(Palatino italic: fine finish) 40 620 /P052-Italic show-in
showpage
EOF
iconv -f UTF-8 -t ISO-8859-1//TRANSLIT "$work/text.ps" >"$work/text-latin1.ps"
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$out/gs-ps.pdf" "$work/text-latin1.ps"
for doc in latin cjk lm; do
  gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$out/gs-$doc.pdf" "$out/office-$doc.pdf"
done
gs -q -dNOPAUSE -dBATCH -dSAFER -sDEVICE=pdfwrite -o "$out/gs-svg.pdf" "$out/cairo-svg.pdf"
ls "$out"
