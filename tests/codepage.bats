#!/usr/bin/env bats
# codepage on this host: a decimal number and a newline, whatever is asked.

load test_helper

@test "codepage prints a decimal number and a newline for every form" {
    : "${CODEPAGE_BIN:?CODEPAGE_BIN must name the codepage binary}"
    for args in "" "-oem" "-oemx" "-OEM" "-oem extra words"; do
        # shellcheck disable=SC2086
        "$CODEPAGE_BIN" $args > out
        python3 -c 'import re,sys; d=open("out","rb").read(); sys.exit(0 if re.fullmatch(rb"[0-9]+\n", d) else 1)' ||
            { echo "args '$args': $(od -c out)"; return 1; }
    done
}
