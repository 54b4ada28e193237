#!/usr/bin/env python3
"""Checks the manual of a vok tree against its commands, in one pass.

Usage: check_manual.py [--shown-only] TABLE VIEWER VIEWER_LOG [BROWSER_LOG]

TABLE is cli/command_table.cpp; VIEWER a stand-in man viewer that writes
"page=NAME" for its page argument and "MANPATH=..." to VIEWER_LOG;
BROWSER_LOG, when given, the file to which the stand-in HTML opener writes
the path it is handed (without it the HTML page is looked for in the
directory that "vok --html-path" names). The program is "$VOK_BIN". The
commands are the words of the table and the helper programs of the exec
directory ("vok-NAME" entries that are no table word).

For every command:
  - "vok WORD -h" prints the usage (the words of USAGE_ARGS print it
    otherwise, or not at all);
  - "vok help WORD" runs the man viewer on the page "vok-WORD", which lies
    in man1/ of the first directory of MANPATH;
  - "vok help -w WORD" opens "vok-WORD.html" of the HTML directory;
  - both pages have the sections of a manual page, and a synopsis naming
    the command;
  - every option word of the usage appears on the manual page and is a
    term of the HTML page's lists; and, unless the usage stands for options
    it does not list ("[<options>]" without an option table), every option
    term of the page is one of the usage's words.
The man directory holds no page but these and "vok". With --shown-only
(for a copy of the same pages: an installed tree), only that the pages are
there and shown is checked. Prints each fault and exits 1 when there is
one.
"""
import html
import os
import re
import subprocess
import sys

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "EXIT STATUS", "EXAMPLES", "SEE ALSO"]

# Commands whose -h does not print the usage: ls-remote reads -h as its
# heads option (an unknown option prints the usage), and the archive
# service reads no options at all.
USAGE_ARGS = {
    "ls-remote": ["--no-such-option"],
    "peek-remote": ["--no-such-option"],
    "upload-archive": None,
    "upload-tar": None,
}

OPTION_WORD = re.compile(r"(?<![\w<>-])(--[A-Za-z0-9][A-Za-z0-9-]*|-[A-Za-z0-9]+)")
# "--[no-]name" is both words.
NEGATABLE = re.compile(r"--\[no-\]([a-z0-9-]+)")
# A usage that stands for options it does not list.
PLACEHOLDER = re.compile(r"options|OPTION|-opts|-args\b")


def run(args):
    result = subprocess.run([os.environ["VOK_BIN"]] + args, stdin=subprocess.DEVNULL,
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, timeout=60)
    return result.returncode, result.stdout.decode("utf-8", "replace")


def unix_path(path):
    """A path as the program under test prints it, in the shell's form."""
    path = path.strip().replace("\\", "/")
    if re.match(r"^[A-Za-z]:/", path):
        path = path[2:]
    return path


def option_words(text):
    words = set(OPTION_WORD.findall(text))
    for name in NEGATABLE.findall(text):
        words.update(["--" + name, "--no-" + name])
    return words


def usage_options(text):
    """The option words of a usage text, and whether it stands for options
    that it does not list."""
    words = set()
    usage = []
    table = False
    in_usage = False
    for line in text.splitlines():
        if line.startswith("usage: ") or line.startswith("   or: "):
            in_usage = True
            usage.append(line.split(":", 1)[1])
            continue
        if in_usage and line.startswith(" ") and line.strip():
            usage.append(line)
            continue
        in_usage = False
        # An option table's row: the option column ends at two blanks.
        match = re.match(r"^ {2,6}(-\S.*?)(?: {2,}|$)", line)
        if match:
            table = True
            words |= option_words(match.group(1))
    usage_text = " ".join(usage)
    words |= option_words(usage_text)
    return words, table or not PLACEHOLDER.search(usage_text)


def man_text(path):
    """The text of a manual page's source, without the markup."""
    with open(path, encoding="utf-8") as page:
        text = page.read()
    text = re.sub(r"\\f[BIPRC]|\\%|\\&|\\\(ga|\\\(aq", "", text)
    return text.replace("\\-", "-").replace("\\e", "\\")


def html_parts(path):
    """The text of an HTML page (its title and summary, which stand for
    the NAME section, left out), and the option words of its list terms."""
    with open(path, encoding="utf-8") as page:
        source = page.read()
    terms = set()
    for term in re.findall(r"<dt[^>]*>(.*?)</dt>", source, re.S):
        terms |= option_words(html.unescape(re.sub(r"<[^>]+>", "", term)))
    body = source[source.find("<body"):]
    return html.unescape(re.sub(r"<[^>]+>", "", body)), terms


def main():
    args = sys.argv[1:]
    shown_only = args[:1] == ["--shown-only"]
    if shown_only:
        args = args[1:]
    table_file, viewer, viewer_log = args[:3]
    browser_log = args[3] if len(args) > 3 else None
    with open(table_file, encoding="utf-8") as source:
        words = re.findall(r'^ +\{"([a-z0-9-]+)", ', source.read(), re.M)
    status, exec_dir = run(["--exec-path"])
    exec_dir = unix_path(exec_dir)
    helpers = sorted({re.sub(r"\.exe$", "", name[4:]) for name in os.listdir(exec_dir)
                      if name.startswith("vok-")} - set(words))
    status, html_dir = run(["--html-path"])
    html_dir = unix_path(html_dir)

    faults = []
    man_dir = None
    for word in words + helpers:
        page = "vok-" + word
        fault = lambda text: faults.append("%s: %s" % (word, text))
        args = USAGE_ARGS.get(word, ["-h"])
        usage, complete = set(), True
        if args is not None and not shown_only:
            status, output = run([word] + args)
            if status != 129 or not output.startswith("usage:"):
                fault("%s gave %d: %s" % (" ".join(args), status, output[:200]))
                continue
            usage, complete = usage_options(output)

        if os.path.exists(viewer_log):
            os.remove(viewer_log)
        status, output = run(["-c", "man.man.path=" + viewer, "help", word])
        lines = open(viewer_log).read().splitlines() if os.path.exists(viewer_log) else []
        if status != 0 or "page=" + page not in lines:
            fault("help gave %d, viewer saw %s: %s" % (status, lines, output[:200]))
            continue
        manpath = [line[len("MANPATH="):] for line in lines if line.startswith("MANPATH=")]
        # The list separator is ';' on Windows, whose paths hold ':'.
        first = manpath[0].split(";" if ";" in manpath[0] else ":")[0] if manpath else ""
        man_dir = unix_path(first)
        man_page = os.path.join(man_dir, "man1", page + ".1")
        if not os.path.isfile(man_page):
            fault("no manual page %s" % man_page)
            continue

        if browser_log and os.path.exists(browser_log):
            os.remove(browser_log)
        status, output = run(["help", "-w", word])
        html_page = os.path.join(html_dir, page + ".html")
        if browser_log:
            shown = open(browser_log).read().strip() if os.path.exists(browser_log) else ""
            if shown != html_page:
                fault("help -w showed '%s', not %s" % (shown, html_page))
        if status != 0 or not os.path.isfile(html_page):
            fault("help -w gave %d: %s" % (status, output[:200]))
            continue

        if shown_only:
            continue
        text = man_text(man_page)
        html_text, terms = html_parts(html_page)
        for section in SECTIONS + (["OPTIONS"] if usage else []):
            if not re.search(r"^\.SH %s$" % section, text, re.M):
                fault("the manual page has no %s section" % section)
            if section != "NAME" and not re.search(r"^%s$" % section, html_text, re.M):
                fault("the HTML page has no %s section" % section)
        if not re.search(r'<h1 class="title">%s</h1>' % page, open(html_page).read()):
            fault("the HTML page is not titled %s" % page)
        synopsis = re.search(r"^\.SH SYNOPSIS$(.*?)^\.SH", text, re.M | re.S)
        if not synopsis or not re.search(r"vok[ -]%s\b" % re.escape(word), synopsis.group(1)):
            fault("the synopsis does not name the command")
        for option in sorted(usage):
            if not re.search(r"(?<![\w-])%s(?![\w-])" % re.escape(option), text):
                fault("%s is not on the manual page" % option)
            if option not in terms:
                fault("%s is not among the options of the HTML page" % option)
        if complete:
            for option in sorted(terms - usage):
                fault("%s is on the page but not in the usage" % option)

    if man_dir:
        pages = {name[:-2] for name in os.listdir(os.path.join(man_dir, "man1"))}
        for stray in sorted(pages - {"vok-" + word for word in words + helpers} - {"vok"}):
            faults.append("%s: a page for no command" % stray)
        if "vok" not in pages:
            faults.append("vok: no overview page")
    for line in faults:
        print(line)
    print("%d commands, %d faults" % (len(words + helpers), len(faults)))
    return 1 if faults else 0


sys.exit(main())
