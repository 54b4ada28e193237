#!/usr/bin/env bats
# scripts/check-output: standard output is written only through the output
# module, on the real tree and on small files made up here.

load test_helper

setup() {
    common_setup
    : "${VOK_SOURCE_DIR:?VOK_SOURCE_DIR must name the source tree}"
    check="$VOK_SOURCE_DIR/scripts/check-output"
}

@test "the tree itself writes standard output only through the output module" {
    run "$check"
    assert_success
    assert_output ""
}

@test "every kind of direct write fails naming its line; the module's own routes pass" {
    # file | a line of code | the report, or nothing when it passes
    local cases=(
        'diff/out.cpp|    printf("%d\n", n);|diff/out.cpp:2: printf: writes standard output'
        'diff/out.cpp|    puts(name);|diff/out.cpp:2: puts:'
        'diff/out.cpp|    putchar('"'"'\n'"'"');|diff/out.cpp:2: putchar:'
        'diff/out.cpp|    vprintf(format, args);|diff/out.cpp:2: vprintf:'
        'history/out.cpp|    fprintf(stdout, "x");|history/out.cpp:2: fprintf: writes a stream'
        'history/out.cpp|    fprintf(settings->out,|history/out.cpp:2: fprintf: writes a stream'
        'history/out.cpp|    fwrite(data, 1, size, stdout);|history/out.cpp:2: fwrite:'
        'history/out.cpp|    fputs(text, out);|history/out.cpp:2: fputs:'
        'history/out.cpp|    putc(c, file);|history/out.cpp:2: putc:'
        'refs/out.cpp|    fflush(stdout);|refs/out.cpp:2: fflush:'
        'refs/out.cpp|    fprintf(stderr, "x\n");|refs/out.cpp:2: fprintf: writes standard error past the console printer'
        'cli/out.cpp|    con_print("%s\n", word);|cli/out.cpp:2: con_print:'
        'cli/out.cpp|    con_put_text(text, stdout);|cli/out.cpp:2: con_put_text:'
        'cli/out.cpp|    con_write_bytes(data, size, stream);|cli/out.cpp:2: con_write_bytes:'
        'objects/out.cpp|    io_write_all_or_quit(1, data, size);|objects/out.cpp:2: io_write_all_or_quit: writes descriptor 1'
        'objects/out.cpp|    write(STDOUT_FILENO, data, size);|objects/out.cpp:2: write: writes descriptor 1'
        'objects/out.cpp|    if (ferror(stdout))|objects/out.cpp:2: ferror: handles standard output'
        'base/output/color.cpp|    fputs(colour, stream);|base/output/color.cpp:2: fputs:'
        'diff/out.cpp|    out_printf("%d\n", n);|'
        'diff/out.cpp|    con_print_stream(stderr, "%s\n", message);|'
        'diff/out.cpp|    fflush(stderr);|'
        'diff/out.cpp|    io_write_all_or_quit(fd, data, size);|'
        'diff/out.cpp|    // printf("%d\n", n) in a comment|'
        'diff/out.cpp|    const char *word = "printf(";|'
        'diff/out.cpp|    int printf(const char *format, ...);|'
        'diff/out.cpp|    writer.printf("x");|'
        'base/output/output.cpp|    fputs(text, stream);|'
        'platform/posix/console.cpp|    fputs(text, stream);|'
        'diff/out_test.cpp|    printf("%d\n", n);|'
        'tests/windows/helper.cpp|    printf("%d\n", n);|'
    )
    local entry file line report
    for entry in "${cases[@]}"; do
        IFS='|' read -r file line report <<< "$entry"
        rm -rf tree
        mkdir -p "tree/$(dirname "$file")"
        printf '%s\n' "void f()" "$line" "}" > "tree/$file"
        run "$check" tree
        if [ -z "$report" ]; then
            [ "$status" -eq 0 ] || { echo "$file: $line: status $status: $output"; return 1; }
        else
            [ "$status" -eq 1 ] || { echo "$file: $line: status $status"; return 1; }
            [[ "$output" == *"$report"* ]] || { echo "$file: $line: $output"; return 1; }
        fi
    done
}
