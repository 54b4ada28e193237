// The table of hostile paths the tests feed to every door a path comes
// in by (the path rule itself, index files, tree objects, command lines),
// and a few harmless look-alikes that must keep working. Each path says
// whether every host refuses it or only the Windows rules do. Test code
// only; requires the C++ library.
#pragma once

#include <string>
#include <vector>

namespace hostile_paths {

// Who refuses a path.
enum class refused_by {
    nobody,  // a harmless look-alike
    all,     // the rules every host shares
    windows, // the Windows rules (Windows hosts, or case folding on)
};

struct path_case {
    std::string path;
    refused_by refusal;
    const char *why;
};

inline const std::vector<path_case> &table()
{
    static const std::vector<path_case> cases = {
        // Empty components, "." and "..".
        {"", refused_by::all, "empty"},
        {"/a", refused_by::all, "absolute"},
        {"a//b", refused_by::all, "empty component"},
        {"a/", refused_by::all, "trailing slash"},
        {".", refused_by::all, "dot"},
        {"..", refused_by::all, "dot dot"},
        {"./a", refused_by::all, "dot first"},
        {"a/./b", refused_by::all, "dot inside"},
        {"a/../b", refused_by::all, "dot dot inside"},
        {"../x", refused_by::all, "dot dot first"},
        {"a/..", refused_by::all, "dot dot last"},
        // The repository directory in any letter case.
        {".vok", refused_by::all, "repository directory"},
        {".vok/config", refused_by::all, "inside the repository"},
        {".VOK/hooks/x", refused_by::all, "upper case"},
        {"sub/.vOk/x", refused_by::all, "mixed case below"},
        {"a/.Vok", refused_by::all, "last component"},
        // Backslash: a separator to Win32.
        {"a\\..\\..\\evil", refused_by::windows, "backslash climbs"},
        {".vok\\hooks\\x", refused_by::windows, "backslash into the repository"},
        {"..\\x", refused_by::windows, "backslash dot dot"},
        {"dir/a\\b", refused_by::windows, "backslash below"},
        // Drive prefixes and alternate streams.
        {"C:evil", refused_by::windows, "drive relative"},
        {"c:/x", refused_by::windows, "drive absolute"},
        {"a:stream", refused_by::windows, "stream"},
        {".vok::$INDEX_ALLOCATION/config", refused_by::windows, "directory stream"},
        {"f::$DATA", refused_by::windows, "data stream"},
        {"sub/x:y", refused_by::windows, "stream below"},
        // Trailing dots and spaces, which the host drops.
        {".vok./config", refused_by::windows, "repository with a dot"},
        {".vok /config", refused_by::windows, "repository with a space"},
        {".vok. . ./x", refused_by::windows, "dots and spaces"},
        {".. /x", refused_by::windows, "dot dot space"},
        {"... ", refused_by::windows, "three dots and a space"},
        {"a./b", refused_by::windows, "dot before a slash"},
        {"sub/x ", refused_by::windows, "space at the end"},
        // The short name of the repository directory.
        {"VOK~1/config", refused_by::windows, "short name"},
        {"vok~1", refused_by::windows, "short name, lower case"},
        {"sub/Vok~2/x", refused_by::windows, "short name below"},
        {"VOK~12", refused_by::windows, "short name, two digits"},
        // Device names, with and without an extension.
        {"CON", refused_by::windows, "console"},
        {"nul", refused_by::windows, "null device"},
        {"sub/aux.txt", refused_by::windows, "device with an extension"},
        {"Prn.tar.gz", refused_by::windows, "device with two extensions"},
        {"aux .c", refused_by::windows, "device, space before the extension"},
        {"com1", refused_by::windows, "serial port"},
        {"LPT9.log", refused_by::windows, "printer port"},
        {"com0", refused_by::windows, "port zero"},
        {"conin$", refused_by::windows, "console input"},
        {"d/CONOUT$.x", refused_by::windows, "console output"},
        {"lpt\xc2\xb9", refused_by::windows, "superscript one"},
        {"COM\xc2\xb3.txt", refused_by::windows, "superscript three"},
        // Control bytes.
        {"a\x01" "b", refused_by::windows, "byte 1"},
        {"tab\there", refused_by::windows, "tab"},
        {"new\nline", refused_by::windows, "newline"},
        {"x/\x1f", refused_by::windows, "byte 31"},
        // Harmless look-alikes.
        {"a", refused_by::nobody, "plain"},
        {"a/b/c", refused_by::nobody, "nested"},
        {".vokx", refused_by::nobody, "longer than the repository name"},
        {"a/.vokignore", refused_by::nobody, "ignore file"},
        {"..a", refused_by::nobody, "dots first"},
        {".a/b", refused_by::nobody, "hidden directory"},
        {"vok", refused_by::nobody, "no dot"},
        {"vok~", refused_by::nobody, "tilde without digits"},
        {"VOK~1x", refused_by::nobody, "short-name look-alike"},
        {"console", refused_by::nobody, "longer than a device"},
        {"con1", refused_by::nobody, "device and a digit"},
        {"com10", refused_by::nobody, "port with two digits"},
        {"nul_", refused_by::nobody, "device and a byte"},
        {"lpt\xc2\xb4", refused_by::nobody, "not a superscript digit"},
        {"my con.txt", refused_by::nobody, "device inside a name"},
        {"a b/c.d", refused_by::nobody, "inner space and dot"},
        {" lead", refused_by::nobody, "leading space"},
        {"\xc3\xbc" "ber/stra\xc3\x9f" "e", refused_by::nobody, "UTF-8"},
        {"del\x7f", refused_by::nobody, "byte 127"},
    };
    return cases;
}

// Whether the path is refused with the Windows rules applied or not.
inline bool is_refused(const path_case &c, bool windows_rules)
{
    return c.refusal == refused_by::all || (windows_rules && c.refusal == refused_by::windows);
}

} // namespace hostile_paths
