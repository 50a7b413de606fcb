#include "platform/SettingsStore.h"

#include "platform/OwnFile.h"
#include "platform/Trim.h"

#include "platform/FdIo.h"
#include "platform/UniqueFd.h"
#include "platform/XdgDirs.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// Layout of the store, as the classic profile files have it:
//   [Section]          a header; blanks around the name are ignored
//   Key=value          blanks around the key are ignored; the value is everything after the first
//                      '=', verbatim (';', ',', '=', quotes and blanks included)
//   ;comment, #comment, blank and unrecognised lines are kept as they are and never match a key.
// Names compare without regard to ASCII case. When a key appears twice, the first one counts.

namespace platform {
namespace {

char lowerAscii(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool equalsNoCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lowerAscii(a[i]) != lowerAscii(b[i]))
            return false;
    return true;
}

bool hasLineBreakOrNul(std::string_view s) {
    return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

// A line as it is to be understood: without the CR of a CR LF line end.
std::string_view content(std::string_view line) {
    if (!line.empty() && line.back() == '\r')
        line.remove_suffix(1);
    return line;
}

std::optional<std::string_view> sectionOf(std::string_view line) {
    const std::string_view t = trimBlanks(content(line));
    if (t.empty() || t.front() != '[')
        return std::nullopt;
    const auto close = t.find(']');
    if (close == std::string_view::npos)
        return std::nullopt;
    return trimBlanks(t.substr(1, close - 1));
}

struct Entry {
    std::string_view key;
    std::size_t valueStart; // offset of the value in the line
};

std::optional<Entry> entryOf(std::string_view line) {
    const std::string_view c = content(line);
    const std::string_view t = trimBlanks(c);
    if (t.empty() || t.front() == ';' || t.front() == '#' || t.front() == '[')
        return std::nullopt;
    const auto eq = c.find('=');
    if (eq == std::string_view::npos)
        return std::nullopt;
    const std::string_view key = trimBlanks(c.substr(0, eq));
    if (key.empty())
        return std::nullopt;
    return Entry{key, eq + 1};
}

bool validSection(std::string_view name) {
    return !trimBlanks(name).empty() && !hasLineBreakOrNul(name) &&
           name.find(']') == std::string_view::npos;
}

bool validKey(std::string_view name) {
    const std::string_view t = trimBlanks(name);
    return !t.empty() && !hasLineBreakOrNul(name) && name.find('=') == std::string_view::npos &&
           t.front() != ';' && t.front() != '#' && t.front() != '[';
}

// The store's lines, without their LF.
struct StoreText {
    std::vector<std::string> lines;

    static StoreText parse(const std::string& text) {
        StoreText s;
        std::size_t start = 0;
        while (start < text.size()) {
            auto end = text.find('\n', start);
            if (end == std::string::npos)
                end = text.size();
            s.lines.emplace_back(text, start, end - start);
            start = end + 1;
        }
        return s;
    }

    std::string serialize() const {
        std::string out;
        for (const auto& line : lines) {
            out += line;
            out += '\n';
        }
        return out;
    }

    // The line holding `key` in the first section called `section` that has it.
    std::optional<std::size_t> findKey(std::string_view section, std::string_view key) const {
        bool inSection = false;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (const auto name = sectionOf(lines[i])) {
                inSection = equalsNoCase(*name, section);
            } else if (inSection) {
                const auto entry = entryOf(lines[i]);
                if (entry && equalsNoCase(entry->key, key))
                    return i;
            }
        }
        return std::nullopt;
    }

    // Where a new key of `section` goes: after the last non-blank line of its first occurrence.
    std::optional<std::size_t> insertionPoint(std::string_view section) const {
        std::optional<std::size_t> point;
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (const auto name = sectionOf(lines[i])) {
                if (point)
                    break;
                if (equalsNoCase(*name, section))
                    point = i + 1;
            } else if (point && !trimBlanks(content(lines[i])).empty()) {
                point = i + 1;
            }
        }
        return point;
    }

    void set(std::string_view section, std::string_view key, std::string_view value) {
        if (const auto at = findKey(section, key)) {
            // Keep the key as spelt in the file, and its CR LF line end if it had one.
            std::string& line = lines[*at];
            const bool crlf = !line.empty() && line.back() == '\r';
            line.resize(entryOf(line)->valueStart);
            line += value;
            if (crlf)
                line += '\r';
            return;
        }
        std::string entry = std::string(trimBlanks(key)) + '=' + std::string(value);
        if (const auto at = insertionPoint(section)) {
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(*at), std::move(entry));
            return;
        }
        if (!lines.empty() && !trimBlanks(content(lines.back())).empty())
            lines.emplace_back();
        lines.push_back('[' + std::string(trimBlanks(section)) + ']');
        lines.push_back(std::move(entry));
    }
};

// The store's own folder is private like the store: a folder of ours that others may enter is
// narrowed to the owner. One that is a link, or someone else's, is left as it is.
void narrowFolder(const std::filesystem::path& dir) {
    if (dir.empty())
        return;
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() &&
        (st.st_mode & 077) != 0)
        ::chmod(dir.c_str(), st.st_mode & 0700);
}

// The store's text; an empty text when there is no store. std::nullopt when it exists but cannot
// be read. A store that others may read is narrowed to the owner on the way: it holds passwords.
// Only a store that is a regular file of ours is read, never through a link: narrowing the mode
// of a link's target could make a system file unreadable for everybody else.
std::optional<std::string> readStore(const std::filesystem::path& path) {
    OwnFile store = openOwnFile(path.string(), O_RDONLY);
    if (!store.fd)
        return store.refusal.empty() && (store.error == ENOENT || store.error == ENOTDIR)
                   ? std::optional<std::string>(std::string())
                   : std::nullopt;
    narrowFolder(path.parent_path());
    struct stat st {};
    if (::fstat(store.fd.get(), &st) == 0 && (st.st_mode & 077) != 0)
        ::fchmod(store.fd.get(), 0600);
    std::optional<std::string> text = readAll(store.fd.get());
    // Editors on other systems save a byte order mark first; it is no part of the first line.
    constexpr std::string_view BOM = "\xEF\xBB\xBF";
    if (text && std::string_view(*text).substr(0, BOM.size()) == BOM)
        text->erase(0, BOM.size());
    return text;
}

// Why the store's text is not what a store holds, or nothing: every line must be blank, a
// comment, a [section] or a key=value line inside a section.
std::optional<std::string> parseProblem(const std::string& text) {
    if (text.find('\0') != std::string::npos)
        return std::string("it holds NUL bytes, so it is no text file");
    bool inSection = false;
    std::size_t number = 0;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string_view line(text.data() + start, end - start);
        start = end + 1;
        ++number;
        const std::string_view t = trimBlanks(content(line));
        if (t.empty() || t.front() == ';' || t.front() == '#')
            continue;
        if (sectionOf(line)) {
            inSection = true;
            continue;
        }
        if (!entryOf(line))
            return "line " + std::to_string(number) + " is neither a [section] nor key=value";
        if (!inSection)
            return "line " + std::to_string(number) + " holds a key before any [section]";
    }
    return std::nullopt;
}

// Writes `text` to a new file beside `path` and renames it over the store, so that a crash or a
// full disk leaves either the old store or the new one, never a part of either.
bool replaceStore(const std::filesystem::path& path, const std::string& text) {
    const std::filesystem::path dir = path.parent_path();
    if (!makePrivateDirectories(dir.empty() ? "." : dir))
        return false;
    narrowFolder(dir);
    // A store that is not ours (a link, a FIFO, another user's file) is never replaced.
    if (!whyNotOwnFile(path.string()).empty())
        return false;
    std::string temp = (dir / ("." + path.filename().string() + ".XXXXXX")).string();
    // mkostemp creates the file 0600 with O_EXCL: it is never readable by others, not even briefly.
    UniqueFd fd(::mkostemp(temp.data(), O_CLOEXEC));
    if (!fd)
        return false;
    const bool written = writeAll(fd.get(), text) == text.size() && ::fsync(fd.get()) == 0;
    if (!fd.close() || !written || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        return false;
    }
    // The rename itself reaches the disk only with the directory.
    if (UniqueFd dirFd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        dirFd)
        ::fsync(dirFd.get());
    return true;
}

std::optional<std::string> lookup(const std::filesystem::path& path, const std::string& section,
                                  const std::string& key) {
    const auto text = readStore(path);
    if (!text)
        return std::nullopt;
    const StoreText store = StoreText::parse(*text);
    const auto at = store.findKey(trimBlanks(section), trimBlanks(key));
    if (!at)
        return std::nullopt;
    const std::string_view line = content(store.lines[*at]);
    return std::string(line.substr(entryOf(line)->valueStart));
}

// Read as the classic profile call reads it: leading blanks, an optional sign, then the leading
// decimal digits up to the first other character; text without digits is 0. The number is taken
// modulo 2^32 (digits beyond 32 bits wrap around), so "-1" reads as 4294967295.
std::uint32_t parseProfileInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() &&
           (text[i] == ' ' || text[i] == '\t' || text[i] == '\v' || text[i] == '\f'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-'))
        negative = text[i++] == '-';
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
        value = value * 10u + static_cast<std::uint32_t>(text[i] - '0');
    return negative ? 0u - value : value;
}

} // namespace

SettingsStore::SettingsStore(std::filesystem::path path) : m_path(std::move(path)) {}

std::filesystem::path SettingsStore::pathFor(const std::string& name) {
    return xdgBaseDirectory("XDG_CONFIG_HOME", ".config") / "tolvar" / (name + ".ini");
}

std::filesystem::path SettingsStore::defaultPath() {
    return pathFor("tolvar");
}

SettingsStore& SettingsStore::instance() {
    static SettingsStore store(defaultPath());
    return store;
}

void SettingsStore::setInstancePath(std::filesystem::path path) {
    instance().m_path = std::move(path);
}

std::string SettingsStore::getProfileString(const std::string& section, const std::string& key,
                                            const std::string& def) const {
    return lookup(m_path, section, key).value_or(def);
}

std::uint32_t SettingsStore::getProfileInt(const std::string& section, const std::string& key,
                                           std::uint32_t def) const {
    const auto text = lookup(m_path, section, key);
    // An empty value counts as missing: the classic call cannot tell the two apart either.
    if (!text || text->empty())
        return def;
    return parseProfileInt(*text);
}

bool SettingsStore::writeProfileString(const std::string& section, const std::string& key,
                                       const std::string& value) {
    // A line break would end the value early and turn its rest into a line of its own; callers
    // encode line breaks before storing (the script uses "{crlf}"), so refuse rather than guess.
    if (!validSection(section) || !validKey(key) || hasLineBreakOrNul(value))
        return false;
    // An unreadable store must not be replaced by one that holds only this key.
    const auto text = readStore(m_path);
    if (!text)
        return false;
    StoreText store = StoreText::parse(*text);
    store.set(trimBlanks(section), trimBlanks(key), value);
    return replaceStore(m_path, store.serialize());
}

std::optional<std::string> SettingsStore::problem() const {
    const std::string where = "The settings store " + m_path.string() + " ";
    const OwnFile store = openOwnFile(m_path.string(), O_RDONLY);
    if (!store.fd) {
        if (!store.refusal.empty())
            return where + "cannot be read: " + store.refusal;
        if (store.error == ENOENT || store.error == ENOTDIR)
            return std::nullopt;
        return where + "cannot be read: " + std::strerror(store.error);
    }
    const auto text = readStore(m_path);
    if (!text)
        return where + "cannot be read";
    if (const auto why = parseProblem(*text))
        return where + "does not parse: " + *why;
    return std::nullopt;
}

bool SettingsStore::writeProfileInt(const std::string& section, const std::string& key, int value) {
    return writeProfileString(section, key, std::to_string(value));
}

} // namespace platform
