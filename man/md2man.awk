# Turns the small Markdown of docs/configuration.md into a manual page (man(7) macros), so that
# tolvane.conf(5) says what that document says and follows it as it changes. Knows what the
# document uses: "#" title, "##" and "###" headings, paragraphs, "- " lists (with indented
# continuation lines), fenced code blocks, tables (each row becomes a tagged paragraph named by
# its first cell, the other cells labelled with their column's heading), `code`, **bold** and
# [text](link); a line that is one HTML comment is left out. Anything else passes as text.
#   awk -v name=tolvane.conf -v section=5 -v desc="..." -v version=1.0.0 -f md2man.awk FILE.md
# The first "#" heading gives way to NAME; the text before the first "##" is the DESCRIPTION.

# Escapes of roff: backslashes, the document's few signs beyond ASCII (as roff's own names, so
# that no reader needs a UTF-8 pre-processor), and a line that would start with a control
# character.
function esc(s) {
    gsub(/\\/, "\\e", s)
    gsub(/·/, "\\(pc", s)
    gsub(/−/, "\\(mi", s)
    gsub(/≥/, "\\(>=", s)
    gsub(/≤/, "\\(<=", s)
    gsub(/→/, "\\(->", s)
    gsub(/×/, "\\(mu", s)
    gsub(/–/, "\\(en", s)
    gsub(/—/, "\\(em", s)
    gsub(/…/, "...", s)
    return s
}
function lead(s) {
    if (s ~ /^[.']/) s = "\\&" s
    return s
}
# Inline markup of one line of running text.
function inline(s,    out, pre, code) {
    s = esc(s)
    out = ""
    # `code`: bold, nothing inside it interpreted. (rest() matches too: take the span first.)
    while (match(s, /`[^`]*`/)) {
        pre = substr(s, 1, RSTART - 1)
        code = substr(s, RSTART + 1, RLENGTH - 2)
        s = substr(s, RSTART + RLENGTH)
        out = out rest(pre) "\\fB" code "\\fR"
    }
    return out rest(s)
}
# Markup outside code spans: links keep their text, **bold**.
function rest(s,    m) {
    while (match(s, /\[[^]]*\]\([^)]*\)/)) {
        m = substr(s, RSTART, RLENGTH)
        sub(/\]\(.*$/, "", m)
        s = substr(s, 1, RSTART - 1) substr(m, 2) substr(s, RSTART + RLENGTH)
    }
    while (match(s, /\*\*[^*]*\*\*/)) {
        s = substr(s, 1, RSTART - 1) "\\fB" substr(s, RSTART + 2, RLENGTH - 4) "\\fR" \
            substr(s, RSTART + RLENGTH)
    }
    return s
}
# A paragraph break, owed since a blank line, is made before the next block's text only.
function pp() {
    if (gap) print ".PP"
    gap = 0
}
function flush_para() {
    if (para != "") { pp(); print lead(inline(para)) }
    para = ""
}
function flush_item() {
    if (item != "") { print ".IP \\(bu 2"; print lead(inline(item)) }
    gap = 0
    item = ""
}
function flush() {
    flush_para()
    flush_item()
}
# Cells of a table row, trimmed, into arr; their count.
function cells(line, arr,    n, i) {
    sub(/^[ \t]*\|/, "", line)
    sub(/\|[ \t]*$/, "", line)
    n = split(line, arr, /\|/)
    for (i = 1; i <= n; i++) { gsub(/^[ \t]+|[ \t]+$/, "", arr[i]) }
    return n
}
BEGIN {
    print ".\\\" Made from docs/configuration.md by man/md2man.awk; edit that document instead."
    printf ".TH %s %s \"\" \"%s\" \"libtolvane\"\n", toupper(name), section, version
    print ".SH NAME"
    print name " \\- " desc
    print ".SH DESCRIPTION"
    in_code = 0; in_table = 0; para = ""; item = ""; gap = 0
}
in_code {
    if ($0 ~ /^```/) { print ".fi"; print ".RE"; in_code = 0; next }
    print lead(esc($0))
    next
}
/^```/ {
    flush(); gap = 0; print ".PP"; print ".RS 4"; print ".nf"; in_code = 1; next
}
/^[ \t]*\|/ {
    flush()
    if (!in_table) { cells($0, head); in_table = 1; gap = 0; next }
    if ($0 ~ /^[ \t]*\|[- :|]+\|[ \t]*$/) next
    n = cells($0, row)
    print ".TP"
    print lead(inline(row[1]))
    text = ""
    for (i = 2; i <= n; i++) {
        if (row[i] == "") continue
        text = text (text == "" ? "" : "; ") (head[i] != "" ? head[i] ": " : "") row[i]
    }
    if (text != "") print lead(inline(text))
    next
}
{ if (in_table) { in_table = 0; gap = 1 } }
/^<!--.*-->[ \t]*$/ { next }  # a note to the document's editors
/^# / { flush(); next }
/^## / { flush(); gap = 0; print ".SH " toupper(substr($0, 4)); next }
/^### / { flush(); gap = 0; print ".SS " substr($0, 5); next }
/^- / { flush(); item = substr($0, 3); next }
/^[ \t]*$/ { flush(); gap = 1; next }
/^[ \t]+/ && item != "" { s = $0; sub(/^[ \t]+/, "", s); item = item " " s; next }
{ if (item != "") flush_item(); s = $0; sub(/^[ \t]+/, "", s); para = (para == "" ? "" : para " ") s }
END {
    flush()
    print ".SH SEE ALSO"
    print "\\fBtolvaned\\fR(8), \\fBtolvane-phone\\fR(1), \\fBtolvane-page\\fR(1)"
}
