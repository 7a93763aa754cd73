#!/usr/bin/python3
"""Report for bench/startup: one table of start-up figures per link option,
then what each option still links for every connection-string feature."""
import argparse
import json
import os
import re

# Inclusive instruction counts of these functions split the start-up.
PHASES = [
    ("_dl_start", "loader before main (map + relocate)"),
    ("mongoc_init", "mongoc_init (a constructor, pre-main)"),
    ("_mongoc_openssl_init", "  of which OpenSSL init (SSL_CTX_new)"),
    ("sasl_client_init", "  of which Cyrus SASL plugins (dlopen)"),
    ("_dl_relocate_object", "all symbol binding, dlopen included"),
    ("main", "main (URI, client, connect attempt)"),
]

# Symbols behind each feature a connection string can ask for.
FEATURES = [
    ("TLS (OpenSSL)", ["mongoc_stream_tls_openssl_new", "SSL_CTX_new"]),
    ("SCRAM-SHA-1/256", ["_mongoc_scram_step", "HMAC"]),
    ("SASLprep, non-ASCII passwords (ICU)",
     ["_mongoc_sasl_prep_impl", "usprep_prepare"]),
    ("PLAIN", ["_mongoc_cluster_auth_node_plain"]),
    ("mongodb+srv (resolv)", ["_mongoc_client_get_rr", "res_nsearch"]),
    ("compression snappy/zlib/zstd",
     ["snappy_compress", "compress2", "ZSTD_compress"]),
    ("GSSAPI (Cyrus SASL)", ["sasl_client_new"]),
    ("client-side encryption (libmongocrypt)", ["mongocrypt_new"]),
]


def inclusive_ir(cga_path):
    """{function: inclusive Ir} from callgrind_annotate --inclusive=yes."""
    out, total = {}, None
    pat = re.compile(r"^\s*([\d,]+) \(\s*[\d.]+%\)\s+(\S+?)(?:'\d+)?\s+\[")
    with open(cga_path) as f:
        for line in f:
            if "PROGRAM TOTALS" in line:
                total = int(line.split()[0].replace(",", ""))
                continue
            m = pat.match(line)
            if m:
                fn = m.group(2).rsplit(":", 1)[-1]
                ir = int(m.group(1).replace(",", ""))
                out[fn] = max(out.get(fn, 0), ir)
    return total, out


def ld_stats(path):
    text = open(path).read()
    grab = lambda key: int(re.search(key + r":\s+(\d+)", text).group(1))
    return {"cycles": grab("total startup time in dynamic loader"),
            "reloc_cycles": grab("time needed for relocation"),
            "relocs": grab("number of relocations"),
            "final_relocs": grab("final number of relocations")}


def symbol_state(nm_lines, names):
    """'in binary', 'from <lib>' or 'MISSING' for each name's best match."""
    states = []
    for name in names:
        found = None
        for line in nm_lines:
            parts = line.split()
            if not parts:
                continue
            sym = parts[-1].split("@")[0]
            if sym == name or re.fullmatch(re.escape(name) + r"_\d+", sym):
                kind = parts[-2] if len(parts) >= 2 else "?"
                found = "U" if kind == "U" else "T"
                if found == "T":
                    break
        states.append(found)
    if None in states:
        return "MISSING"
    return "in binary" if all(s == "T" for s in states) else (
        "in binary + shared" if "T" in states else "shared")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--raw", required=True)
    ap.add_argument("--bin-dir", required=True)
    ap.add_argument("--variants", required=True)
    ap.add_argument("--runs", required=True)
    a = ap.parse_args()
    variants = a.variants.split()
    raw = lambda name: os.path.join(a.raw, name)
    mhz = 0.0
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("cpu MHz"):
                mhz = float(line.split(":")[1])
                break

    fc = json.load(open(raw("first_connect.json")))
    fc = {os.path.basename(k): v for k, v in fc.items()}
    full = {os.path.basename(r["command"]): r
            for r in json.load(open(raw("full.json")))["results"]}

    rows = []
    col = lambda: "%-40s" + " %16s" * len(variants)
    add = lambda label, vals: rows.append(col() % ((label,) + tuple(vals)))
    add("", variants)
    add("binary size (KiB)", ["%d" % (os.path.getsize(os.path.join(a.bin_dir, v)) // 1024)
                              for v in variants])
    add("shared objects at exec (ldd)",
        [str(sum(1 for l in open(raw(v + ".ldd")) if "=>" in l or "ld-linux" in l))
         for v in variants])
    add("libraries loaded by end of init",
        [str(len(open(raw(v + ".files")).read().split())) for v in variants])
    base = fc["connect-only"]
    add("first connect, median ms", ["%.1f" % fc[v]["median"] for v in variants])
    add("first connect, IQR ms", ["%.1f-%.1f" % (fc[v]["q1"], fc[v]["q3"]) for v in variants])
    add("first connect, min ms", ["%.1f" % fc[v]["min"] for v in variants])
    add("  less spawn+connect baseline", ["%.1f" % (fc[v]["median"] - base["median"])
                                          for v in variants])
    add("full run (0 ms server), median ms",
        ["%.1f" % (sorted(full[v]["times"])[len(full[v]["times"]) // 2] * 1000)
         for v in variants])
    add("full run, min ms", ["%.1f" % (full[v]["min"] * 1000) for v in variants])
    add("peak RSS (MiB)", ["%.1f" % (int(open(raw(v + ".rss")).read().split()[-1]) / 1024)
                           for v in variants])
    lds = {v: ld_stats(raw(v + ".ldstats")) for v in variants}
    add("ld.so start-up (LD_DEBUG), ms",
        ["%.2f" % (lds[v]["cycles"] / mhz / 1000) for v in variants])
    add("  symbol relocations at start", [str(lds[v]["relocs"]) for v in variants])
    add("  symbol relocations at exit", [str(lds[v]["final_relocs"]) for v in variants])
    irs = {v: inclusive_ir(raw(v + ".cga")) for v in variants}
    add("instructions, total (M)", ["%.2f" % (irs[v][0] / 1e6) for v in variants])
    for fn, label in PHASES:
        add(label, ["%.2f M %3.0f%%" % (irs[v][1].get(fn, 0) / 1e6,
                                        100.0 * irs[v][1].get(fn, 0) / irs[v][0])
                    for v in variants])
    add("PLAIN auth, non-ASCII password",
        [open(raw(v + ".plain")).read().strip() for v in variants])

    lines = [
        "bench/startup: floor program, three ways to link libmongoc 1.23 (Debian)",
        "first connect: spawn to accept() on a fresh loopback listener, %s runs "
        "each, interleaved;" % a.runs,
        "  spawn+connect baseline (bench/connect_only.c, no driver): median "
        "%.1f ms, min %.1f ms" % (base["median"], base["min"]),
        "full run: hyperfine -N against tests/e2e/mongo_server.py, %s runs; "
        "instructions: callgrind, connect refused" % a.runs,
        "ld.so cycles converted at %.0f MHz" % mhz,
        "",
    ] + rows + ["", "What each static option still links (dynamic = the "
                "system driver itself):"]
    nms = {v: open(raw(v + ".nm")).read().splitlines() for v in variants}
    lines.append(col() % (("feature",) + tuple(variants)))
    for label, names in FEATURES:
        lines.append(col() % ((label,) + tuple(
            "system driver" if v == "dynamic" else symbol_state(nms[v], names)
            for v in variants)))
    print("\n".join(lines))


if __name__ == "__main__":
    main()
