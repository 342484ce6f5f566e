/*
 * Keeps a ticket in an XML file that is read into the tree when first needed and written back as a
 * whole. The slots take the ticket's mutex, load what the call needs, note the access time, work
 * on the tree and announce changes. A change only marks the ticket dirty; the file is written by
 * the save operation, before loaded values are dropped, or on destruction. A ticket may be loaded
 * for a few selected keys only, and a call that needs more reloads it in full. The text helpers at
 * the top define how numbers and bytes look in the file, and the reader undoes what the writer
 * does.
 */
#include "proofing/tickets/sticketfile.h"
#include "proofing/tickets/foldervariables.h"
#include "proofing/tickets/mathlib.h"

#include <pugixml.hpp>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

// ---------------------------------------------------------------------------
// Numbers and escapes

std::ostream &operator<<(std::ostream &os, const BestDouble &bd)
{
    // readDouble looks for exactly this word, so the two must change together.
    if (MathLib::IsNotANumber(bd.value))
        return os << "1.#QNAN";
    char buffer[64];
    // Sixteen digits after the point make 17 significant digits, enough for a double to read back
    // as the same value.
    const auto r = std::to_chars(buffer, buffer + sizeof buffer, bd.value, std::chars_format::scientific, 16);
    std::string text(buffer, r.ptr);
    // Zero and subnormal numbers keep the raw form, with all their zeros and the exponent.
    if (std::fabs(bd.value) < DBL_MIN)
        return os << text;
    // Infinity is formatted as "inf", has no point and so leaves as an exception.
    const size_t point = text.find('.');
    if (point == std::string::npos)
        throw "operator<< (std::ostream& os, const BestDouble& bd): missing '.'";
    const size_t e = text.rfind('e');
    if (e == std::string::npos)
        throw "operator<< (std::ostream& os, const BestDouble& bd): missing 'e'";
    const int exponent = std::atoi(text.c_str() + e + 1);
    std::string mantissa = text.substr(0, e);
    std::string tail = text.substr(e); // "e+06"
    // Moves the point to the right inside the digits: "1.2345" moved by 2 becomes "123.45".
    auto movePoint = [&mantissa, point](int places) {
        mantissa.erase(point, 1);
        mantissa.insert(point + static_cast<size_t>(places), ".");
    };
    // Small exponents are written out in full. With limit 5, 1.5e+03 becomes "1500." once the
    // zeros are trimmed.
    if (exponent >= 0 && exponent <= bd.limit) {
        movePoint(exponent);
        tail.clear();
    } else if (exponent % 3 != 0) {
        // Other exponents are brought down to a multiple of three, so the point moves right by one
        // or two places. 2.5e+07 gives shift 1 and "25.e+006"; 2.5e-04 gives -1 + 3 = 2 and
        // "250.e-006". An exponent that is a multiple of three already keeps its two-digit form,
        // such as "e+06".
        const int shift = exponent > 0 ? exponent % 3 : exponent % 3 + 3;
        movePoint(shift);
        char digits[16];
        std::snprintf(digits, sizeof digits, "%03d", std::abs(exponent - shift));
        tail = tail.substr(0, 2) + digits;
    }
    // Trimming stops at the point at the latest, so zeros before it are not lost.
    while (!mantissa.empty() && mantissa.back() == '0')
        mantissa.pop_back();
    return os << mantissa << tail;
}

namespace {

// Lower-case digits are not accepted; appendHexEscape writes upper case only.
bool isUpperHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

// Expects a character that isUpperHex has accepted; others give meaningless numbers.
int hexValue(char c)
{
    return c <= '9' ? c - '0' : c - 'A' + 10;
}

void appendHexEscape(std::string &out, unsigned char byte)
{
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

} // namespace

// The result holds only printable ASCII without angle brackets, so writeDocument can put it into
// the file as it is. A raw "&" may stay because Load parses without entity references.
// DecodeString restores the exact bytes, including NUL.
std::string EncodeString(const std::string &bytes)
{
    std::string out;
    out.reserve(bytes.size() + 8);
    bool lastWasPlainSpace = false;
    for (size_t i = 0; i < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        bool plainSpace = false;
        switch (c) {
        case '\\': out += "\\\\"; break;
        case '\r': out += "\\r"; break;
        case '\n': out += "\\n"; break;
        case '\t': out += "\\t"; break;
        case ' ':
            // The reader trims the value and folds runs of whitespace: a
            // space at either end or after a plain space is escaped.
            if (lastWasPlainSpace || i == 0 || i + 1 == bytes.size()) {
                // An escaped space does not count as plain, so the next one may be literal again:
                // three spaces between letters become a space, "\x20" and a space.
                appendHexEscape(out, c);
            } else {
                out += ' ';
                plainSpace = true;
            }
            break;
        default:
            // Bytes from 0x7F up are escaped one at a time, so a two-byte UTF-8 character such as
            // C3 A9 becomes "\xC3\xA9".
            if (c < 0x20 || c >= 0x7F || c == '<' || c == '>')
                appendHexEscape(out, c);
            else
                out += static_cast<char>(c);
            break;
        }
        lastWasPlainSpace = plainSpace;
    }
    return out;
}

std::string DecodeString(const std::string &text)
{
    // A lone backslash is how CreateSubElem writes an empty value. It cannot be mistaken for a
    // real backslash, which is written doubled.
    if (text == "\\")
        return std::string();
    std::string out;
    out.reserve(text.size());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        if (text[i] != '\\') {
            out += text[i++];
            continue;
        }
        if (i + 1 >= n)
            break; // a lone trailing backslash is dropped
        const char next = text[i + 1];
        switch (next) {
        case '\\': out += '\\'; i += 2; continue;
        case 'n': out += '\n'; i += 2; continue;
        case 'r': out += '\r'; i += 2; continue;
        case 't': out += '\t'; i += 2; continue;
        case 'x': break;
        // An unknown escape is kept with its backslash, so foreign text is not silently shortened.
        default: out += '\\'; out += next; i += 2; continue;
        }
        if (i + 2 >= n)
            break; // "\x" cut off by the end
        if (!isUpperHex(text[i + 2])) {
            out.append(text, i, 3);
            i += 3;
            continue;
        }
        if (i + 3 >= n)
            break; // "\x" and one digit cut off by the end
        // One good digit followed by a bad one stays as written: "\x4a" comes out as the same four
        // characters because "a" is lower case.
        if (!isUpperHex(text[i + 3])) {
            out.append(text, i, 4);
            i += 4;
            continue;
        }
        // For "\x4A" this is 4 * 16 + 10 = 74, the letter J.
        out += static_cast<char>(hexValue(text[i + 2]) * 16 + hexValue(text[i + 3]));
        i += 4;
    }
    return out;
}

// ---------------------------------------------------------------------------
// Writing

namespace {

// These words are the ones readValueElement compares with. Null marks a type that has no form in
// the file, which SaveOne then skips.
const char *kindWord(PARAM_TYPE type)
{
    switch (type) {
    case PARAM_INT: return "int";
    case PARAM_DOUBLE: return "double";
    case PARAM_STRING: return "string";
    case PARAM_BINSTR: return "binstr";
    case PARAM_LONGLONG: return "longlong";
    default: return nullptr;
    }
}

// Travels through the tree walk as its untyped context; SaveOne casts it back. The caller learns
// about a refused key from refusedKey, not from the result of the walk.
struct SAVE_CONTEXT
{
    pugi::xml_node root;
    const clFOLDER_VARIABLES *folderVariables;
    std::string refusedKey; // set when a key stopped the save
};

// The group element of one key part under parent, made when missing.
pugi::xml_node GroupElement(pugi::xml_node parent, const std::string &name)
{
    // Only names are compared, so an element that already holds a value can also serve as a group
    // and then has both a text and child elements.
    for (pugi::xml_node child = parent.first_child(); child; child = child.next_sibling())
        if (child.type() == pugi::node_element && name == child.name())
            return child;
    return parent.append_child(name.c_str());
}

// Writes one value under its key: a group element per key part before the
// last (found or made, one part after the other), the value element last.
bool CreateSubElem(pugi::xml_node parent, const std::string &path, PARAM_TYPE type, const void *value,
                   const clFOLDER_VARIABLES *folderVariables)
{
    size_t start = 0;
    // For "a/b/c" the loop steps into a and then b, which leaves "c" as the name of the value
    // element.
    for (size_t slash; (slash = path.find('/', start)) != std::string::npos; start = slash + 1)
        parent = GroupElement(parent, path.substr(start, slash - start));
    const std::string name = path.substr(start);
    std::string text;
    switch (type) {
    case PARAM_INT:
        text = std::to_string(*static_cast<const int *>(value));
        break;
    case PARAM_DOUBLE: {
        std::ostringstream os;
        os << BestDouble{*static_cast<const double *>(value), 5};
        text = os.str();
        break;
    }
    case PARAM_STRING: {
        // Folder variables are encoded first and the bytes escaped second. Loading goes the other
        // way round: DecodeString first, then Decode in LocalSetParameter.
        std::string s = static_cast<const char *>(value);
        if (folderVariables)
            s = folderVariables->Encode(s);
        text = EncodeString(s);
        break;
    }
    case PARAM_BINSTR: {
        const auto *bin = static_cast<const BIN_STRING *>(value);
        // Null data or a length of zero leaves the text empty, which gets its own mark below.
        if (bin->data && bin->length > 0)
            text = EncodeString(std::string(bin->data, static_cast<size_t>(bin->length)));
        break;
    }
    case PARAM_LONGLONG:
        text = std::to_string(*static_cast<const long long *>(value));
        break;
    default:
        return false;
    }
    pugi::xml_node element = parent.append_child(name.c_str());
    element.append_attribute("type").set_value(kindWord(type));
    // Without any text the reader would find no child and drop the parameter, so an empty value is
    // written as a lone backslash.
    if (text.empty())
        text = "\\";
    element.append_child(pugi::node_pcdata).set_value(text.c_str());
    return true;
}

// Called once per value by the tree walk; false ends the walk. Types without a file form answer
// true so that the values after them are still saved.
bool SaveOne(void *context, const char *key, PARAM_TYPE type, const void *value, int)
{
    if (!kindWord(type))
        return true;
    auto *save = static_cast<SAVE_CONTEXT *>(context);
    // Keys are checked when they are set; one that is not stops the save.
    if (!STICKET_FILE::KeyDepthAllowed(key)) {
        save->refusedKey = key;
        return false;
    }
    return CreateSubElem(save->root, key, type, value, save->folderVariables);
}

// Leaves the tag open, because only the caller knows whether "/>", a value text or child elements
// follow.
void appendStart(std::string &out, const pugi::xml_node &node, size_t depth)
{
    out.append(depth, '\t').append("<").append(node.name());
    for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
        out.append(" ").append(a.name()).append("=\"").append(a.value()).append("\"");
}

// Writes the document byte for byte as ticket files lay it out: tab
// indentation, one line per element with only a value text, texts and
// attribute values unescaped (the value texts are escaped already). One
// pass over the tree without recursion, however deep it is.
void writeDocument(std::string &out, const pugi::xml_document &doc)
{
    pugi::xml_node node = doc.first_child();
    size_t depth = 0;
    while (node) {
        bool opened = false;
        switch (node.type()) {
        case pugi::node_declaration:
            out += "<?xml";
            for (pugi::xml_attribute a = node.first_attribute(); a; a = a.next_attribute())
                out.append(" ").append(a.name()).append("=\"").append(a.value()).append("\"");
            out += "?>\n";
            break;
        case pugi::node_pcdata:
            out.append(depth, '\t').append(node.value()).append("\n");
            break;
        case pugi::node_element: {
            appendStart(out, node, depth);
            const pugi::xml_node first = node.first_child();
            if (!first) {
                // An element without children closes itself; one with a single text stays on one
                // line; anything else opens a level, whose end tag is written on the way up.
                out += "/>\n";
            } else if (first.type() == pugi::node_pcdata && !first.next_sibling()) {
                out.append(">").append(first.value()).append("</").append(node.name()).append(">\n");
            } else {
                out += ">\n";
                opened = true;
            }
            break;
        }
        default:
            break;
        }
        if (opened) {
            node = node.first_child();
            ++depth;
            continue;
        }
        // On to the next sibling, closing every element left on the way up.
        while (node && !node.next_sibling()) {
            // Reaching the document node, which is not an element, means that everything has been
            // closed.
            node = node.parent();
            if (!node || node.type() != pugi::node_element)
                return;
            // The depth drops first, so the end tag lines up with its own start tag.
            --depth;
            out.append(depth, '\t').append("</").append(node.name()).append(">\n");
        }
        if (node)
            node = node.next_sibling();
    }
}

// ---------------------------------------------------------------------------
// Reading

bool isFoldable(char c)
{
    // Bytes of multi-byte UTF-8 characters fall outside the range whether char is signed or not.
    return c >= 0x01 && c <= 0x20;
}

// A run of whitespace becomes one space, written only when another character follows. Leading and
// trailing runs vanish that way: a newline, "a", a tab, a space, "b" and a final space give "a b".
std::string foldWhitespace(const char *text)
{
    std::string out;
    bool pending = false;
    for (const char *p = text; *p; ++p) {
        if (isFoldable(*p)) {
            pending = !out.empty();
            continue;
        }
        if (pending)
            out += ' ';
        pending = false;
        out += *p;
    }
    return out;
}

// Trailing characters after the number are ignored; text that is no number, or is out of range,
// reads as 0.
double readDouble(const std::string &text)
{
    if (text == "1.#QNAN")
        return MathLib::NOT_A_DOUBLE_NUMBER;
    const char *begin = text.c_str();
    const char *end = begin + text.size();
    // std::from_chars does not accept a leading plus sign, so it is skipped here.
    if (begin != end && *begin == '+')
        ++begin;
    double value = 0;
    if (std::from_chars(begin, end, value, std::chars_format::general).ec != std::errc())
        return 0;
    return value;
}

// Clamps instead of wrapping: "3000000000" reads as 2147483647. Text without a number gives 0.
int readInt(const std::string &text)
{
    const long long v = std::strtoll(text.c_str(), nullptr, 10);
    return v > INT_MAX ? INT_MAX : v < INT_MIN ? INT_MIN : static_cast<int>(v);
}

} // namespace

namespace {

// Sets the value of one element of a ticket file under its key.
void readValueElement(STICKET_FILE *ticket, const pugi::xml_node &node, const std::string &key)
{
    // Only the first attribute is looked at. An element that does not start with "type" is a plain
    // group and sets nothing itself.
    const pugi::xml_attribute first = node.first_attribute();
    if (!first || std::strcmp(first.name(), "type") != 0)
        return;
    const std::string kind = first.value();
    const pugi::xml_node child = node.first_child();
    if (!child)
        return;
    // When the first child is an element there is no value text, so the kind is read from an empty
    // string: 0 for numbers, empty for texts.
    const std::string text = child.type() == pugi::node_element ? std::string() : foldWhitespace(child.value());
    const char *path = key.c_str();
    if (kind == "int") {
        const int v = readInt(text);
        STICKET_FILE::LocalSetParameter(ticket, path, PARAM_INT, &v, -2);
    } else if (kind == "double") {
        const double v = readDouble(text);
        STICKET_FILE::LocalSetParameter(ticket, path, PARAM_DOUBLE, &v, -2);
    } else if (kind == "string") {
        const std::string v = DecodeString(text);
        STICKET_FILE::LocalSetParameter(ticket, path, PARAM_STRING, v.c_str(), -2);
    } else if (kind == "binstr") {
        const std::string v = DecodeString(text);
        // bin points into v, which must live until the call returns. The explicit length lets NUL
        // bytes through.
        const BIN_STRING bin{v.data(), static_cast<int>(v.size())};
        STICKET_FILE::LocalSetParameter(ticket, path, PARAM_BINSTR, &bin, -2);
    } else if (kind == "longlong") {
        const long long v = std::strtoll(text.c_str(), nullptr, 10);
        STICKET_FILE::LocalSetParameter(ticket, path, PARAM_LONGLONG, &v, -2);
    }
}

// Every element of the document in document order, each with its key: the
// names of its element ancestors other than "ticket", then its own name,
// joined by "/". The key of the element being visited is built from the
// one of its parent, so a document is read in one pass. Elements whose key
// would have more than kMaxKeyParts parts are left out with their subtrees;
// the number left out is answered.
size_t readDocument(STICKET_FILE *ticket, const pugi::xml_document &doc)
{
    size_t refused = 0;
    std::string prefix;             // the key prefix of the current level
    std::vector<size_t> lengths;    // the prefix length of each open level
    size_t parts = 0;               // the parts of the current prefix
    std::vector<bool> addedPart;    // whether each open level added a part
    pugi::xml_node node = doc.first_child();
    while (node) {
        bool descend = false;
        if (node.type() == pugi::node_element) {
            // Checked before the element is read, and a refused one is not entered, so its whole
            // subtree adds just one to the count.
            if (parts + 1 > STICKET_FILE::kMaxKeyParts) {
                ++refused;
            } else {
                readValueElement(ticket, node, prefix + node.name());
                descend = static_cast<bool>(node.first_child());
            }
        }
        if (descend) {
            // The length is noted before the name is added, so cutting the prefix back to it later
            // removes just this level. Below "ticket" and "a" the prefix is "a/", and an element
            // "b" there gets the key "a/b".
            lengths.push_back(prefix.size());
            const bool counts = std::strcmp(node.name(), "ticket") != 0;
            addedPart.push_back(counts);
            if (counts) {
                prefix.append(node.name()).append("/");
                ++parts;
            }
            node = node.first_child();
            continue;
        }
        while (node && !node.next_sibling()) {
            node = node.parent();
            // The climb ends at the document node; by then each opened level has been taken off
            // again.
            if (!node || node.type() != pugi::node_element || lengths.empty())
                return refused;
            prefix.resize(lengths.back());
            lengths.pop_back();
            // A "ticket" level added no part, so leaving it must not take one away.
            if (addedPart.back())
                --parts;
            addedPart.pop_back();
        }
        if (node)
            node = node.next_sibling();
    }
    return refused;
}

} // namespace

// ---------------------------------------------------------------------------

namespace {

// Shared by every file ticket; null means the system clock.
std::atomic<STICKET_FILE::CLOCK> g_clock{nullptr};

STICKET_FILE *fileTicket(STICKET *ticket)
{
    return static_cast<STICKET_FILE *>(ticket);
}

} // namespace

const STICKET_ACCESS *STICKET::PCreate(const char *path, const STICKET_WHOAMI &whoami)
{
    // The file is not opened here. It is read when a slot first needs it, so a path without a file
    // is no error.
    try {
        return (new STICKET_FILE(path, whoami))->GetInterface();
    } catch (...) {
        return nullptr;
    }
}

void STICKET_FILE::SetClock(CLOCK clock)
{
    g_clock = clock;
}

time_t STICKET_FILE::Now()
{
    // Read once into a local, so the pointer tested is the one called even if SetClock runs in
    // between.
    const CLOCK clock = g_clock;
    return clock ? clock() : std::time(nullptr);
}

// Members are initialised in the order the class declares them, so m_lastAccess has to be declared
// before m_firstChange, which copies it.
STICKET_FILE::STICKET_FILE(const std::string &path, const STICKET_WHOAMI &whoami)
    : STICKET(whoami), m_path(path), m_lastAccess(Now()), m_firstChange(m_lastAccess)
{
    FillAccess(m_access);
    m_access.GetParameter = &STICKET_FILE::GetParameter;
    m_access.GetMultiParameter = &STICKET_FILE::GetMultiParameter;
    m_access.WalkParameter = &STICKET_FILE::WalkParameter;
    m_access.SetParameter = &STICKET_FILE::SetParameter;
    m_access.SetMultiParameter = &STICKET_FILE::SetMultiParameter;
    m_access.Operation = &STICKET_FILE::Operation;
    m_access.Lock = &STICKET_FILE::Lock;
}

STICKET_FILE::~STICKET_FILE()
{
    // The owner destroys a ticket only when no other thread uses it.
    try {
        // An exception must not leave a destructor, so whatever Save throws ends here.
        if (m_dirty)
            Save();
    } catch (...) {
    }
}

void STICKET_FILE::Touch()
{
    m_lastAccess = Now();
}

// m_firstChange keeps the time of the oldest unsaved change. Later changes do not move it, so
// steady writing cannot put off a save that waits for a certain age.
void STICKET_FILE::MarkDirty()
{
    if (!m_dirty)
        m_firstChange = Now();
    m_dirty = true;
}

// Gives callers a string that stays valid after the tree is cleared or reloaded. Equal texts share
// one entry, and null stays null.
const char *STICKET_FILE::Pooled(const char *text)
{
    return text ? m_stringPool.insert(text).first->c_str() : nullptr;
}

// Drops the loaded values, saving changes first, so the next access reads the file again. The mode
// returns to partial whenever keys are selected, even after a full load had switched it off.
void STICKET_FILE::Release()
{
    if (m_loaded) {
        if (m_dirty)
            Save();
        m_tree.Clear();
        m_loaded = false;
    }
    m_partial = !m_partialKeys.empty();
}

// The same drop as Release, but the caller decides whether the next load is partial.
bool STICKET_FILE::ReleaseTo(bool keep)
{
    if (m_loaded) {
        if (m_dirty)
            Save();
        m_tree.Clear();
        m_loaded = false;
    }
    m_partial = keep;
    return keep;
}

// A partly loaded tree lacks the keys outside the selection, so it is thrown away before a full
// load. A tree that is already complete is kept.
void STICKET_FILE::LeavePartial()
{
    if (m_partial && m_loaded) {
        if (m_dirty)
            Save();
        m_tree.Clear();
        m_loaded = false;
    }
    m_partial = false;
}

void STICKET_FILE::LoadFully()
{
    // Must come before Load, because LocalSetParameter skips unselected keys while m_partial is
    // set.
    LeavePartial();
    if (!m_loaded)
        Load();
}

void STICKET_FILE::LoadFor(const char *key)
{
    // A selected key is answered from the partial tree. Any other key, and a null one, brings in
    // the whole file, and the ticket then stays fully loaded until it is released.
    if (m_partial && key && m_partialKeys.count(key)) {
        if (!m_loaded)
            Load();
        return;
    }
    LoadFully();
}

bool STICKET_FILE::KeyDepthAllowed(const char *key)
{
    if (!key)
        return true;
    // A key has one part more than it has slashes, so "a/b/c" counts 3. Empty parts between
    // slashes count too.
    size_t parts = 1;
    for (const char *p = key; *p; ++p)
        if (*p == '/' && ++parts > kMaxKeyParts)
            return false;
    return true;
}

bool STICKET_FILE::AllowKey(const char *key) const
{
    if (KeyDepthAllowed(key))
        return true;
    Log(0, "STICKET_FILE refused a key of more than %zu parts for ticket \"%s\"", kMaxKeyParts, m_path.c_str());
    return false;
}

// The loader's way into the tree: it neither marks the ticket dirty nor announces anything, since
// the value is already in the file. An exception turns into false, so one bad value does not end
// the load.
bool STICKET_FILE::LocalSetParameter(STICKET_FILE *ticket, const char *key, PARAM_TYPE type, const void *value, int index)
{
    try {
        if (!ticket->AllowKey(key))
            return false;
        // Leaving out an unselected key is what a partial load is for, so it counts as success.
        if (ticket->m_partial && !ticket->m_partialKeys.count(key))
            return true;
        const clFOLDER_VARIABLES *fv = ticket->m_whoami.pFolderVariables;
        if (type == PARAM_STRING && fv && value && *static_cast<const char *>(value)) {
            const std::string decoded = fv->Decode(static_cast<const char *>(value), false);
            return ticket->m_tree.SetParameter(key, type, decoded.c_str(), index);
        }
        return ticket->m_tree.SetParameter(key, type, value, index);
    } catch (...) {
        return false;
    }
}

void STICKET_FILE::Load()
{
    std::string bytes;
    if (FILE *f = std::fopen(m_path.c_str(), "rb")) {
        // Bytes of known length: a NUL in a foreign file cuts nothing.
        char chunk[4095];
        size_t got;
        try {
            while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
                bytes.append(chunk, got);
        } catch (const std::bad_alloc &) {
            // keep what was read
        }
        std::fclose(f);
    }
    if (!bytes.empty()) {
        // The writer never puts a raw NUL in a file; where a foreign file
        // holds one it is read as a space, so the parser goes on past it.
        for (char &c : bytes)
            if (c == '\0')
                c = ' ';
        pugi::xml_document doc;
        // Lenient: entity references stay as written, a raw "&" is text, and
        // a broken document still yields what was parsed before the fault.
        doc.load_buffer(bytes.data(), bytes.size(), pugi::parse_default & ~pugi::parse_escapes, pugi::encoding_utf8);
        const size_t refused = readDocument(this, doc);
        if (refused)
            Log(0, "STICKET_FILE left out %zu elements of ticket \"%s\" nested deeper than %zu key parts", refused,
                m_path.c_str(), kMaxKeyParts);
    }
    // Set for a missing or unreadable file too. Such a ticket counts as empty, and the file is not
    // tried again on each access.
    m_loaded = true;
    Touch();
}

// Writes a temporary file next to the target and renames it over the old one, so a failure on the
// way leaves the old file in place. On false, error holds the system's text.
bool STICKET_FILE::WriteReplacing(const std::string &bytes, std::string &error) const
{
    std::vector<char> name(m_path.begin(), m_path.end());
    static const char suffix[] = ".tmp-XXXXXX";
    // sizeof includes the terminating NUL, which mkstemp needs at the end of the name.
    name.insert(name.end(), suffix, suffix + sizeof suffix);
    const int fd = mkstemp(name.data());
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    bool ok = true;
    for (size_t done = 0; ok && done < bytes.size();) {
        // write may take fewer bytes than asked, so the loop goes on from where it stopped. An
        // interrupted call is repeated; a result of 0 counts as failure and cannot loop forever.
        const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            error = std::strerror(errno);
        } else {
            done += static_cast<size_t>(n);
        }
    }
    // The data must be on disk before the rename; otherwise a crash could leave the ticket's name
    // on an incomplete file.
    if (ok && ::fsync(fd) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    // The descriptor is closed in every case, but an earlier error keeps its message.
    if (::close(fd) != 0 && ok) {
        ok = false;
        error = std::strerror(errno);
    }
    if (ok && SysLib::ForceRename(name.data(), m_path) != 0) {
        ok = false;
        error = std::strerror(errno);
    }
    if (!ok)
        ::unlink(name.data());
    return ok;
}

void STICKET_FILE::Save()
{
    // An empty ticket is stored as no file at all, so a file that is already gone counts as
    // deleted.
    if (!m_tree.NonEmpty()) {
        if (::unlink(m_path.c_str()) != 0 && errno != ENOENT) {
            // The file stays and so does the unsaved state.
            Log(0, "STICKET_FILE could not delete empty ticket \"%s\": %s", m_path.c_str(), std::strerror(errno));
            return;
        }
        Log(2000, "STICKET_FILE deleted empty ticket \"%s\"", m_path.c_str());
        m_dirty = false;
        return;
    }
    pugi::xml_document doc;
    pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
    declaration.append_attribute("version").set_value("1.0");
    declaration.append_attribute("encoding").set_value("UTF-8");
    SAVE_CONTEXT context{doc.append_child("ticket"), m_whoami.pFolderVariables, std::string()};
    // The whole document is built in memory before the disk is touched, so a refused key costs
    // nothing but this attempt.
    m_tree.WalkParameter(&SaveOne, &context, "", WALK_ALL);
    if (!context.refusedKey.empty()) {
        // The old file stays; the ticket stays dirty.
        Log(0, "STICKET_FILE could not save ticket \"%s\": a key has more than %zu parts", m_path.c_str(),
            kMaxKeyParts);
        return;
    }
    std::string bytes;
    writeDocument(bytes, doc);
    std::string error;
    if (!WriteReplacing(bytes, error)) {
        // The old file stays; the ticket stays dirty so a later save retries.
        Log(0, "STICKET_FILE could not save ticket \"%s\": %s", m_path.c_str(), error.c_str());
        return;
    }
    // Cleared only once the new file is in place.
    m_dirty = false;
}

// ---------------------------------------------------------------------------
// Slots

bool STICKET_FILE::GetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, void *value, int index)
{
    return Guarded(ticket, [&] {
        STICKET_FILE *self = fileTicket(ticket);
        self->LoadFor(key);
        self->Touch();
        const bool ok = self->m_tree.GetParameter(key, type, value, index);
        // The tree's own pointer could dangle after a release, so the caller gets the pooled copy
        // instead.
        if (ok && type == PARAM_STRING && value)
            *static_cast<const char **>(value) = self->Pooled(*static_cast<const char **>(value));
        return ok;
    });
}

bool STICKET_FILE::GetMultiParameter(STICKET *ticket, GETMULTIPAR *batch)
{
    if (!ticket || !batch)
        return false;
    return Guarded(ticket, [&] {
        STICKET_FILE *self = fileTicket(ticket);
        // One key outside the selection is enough to load everything. This is settled before any
        // value is read, because a full load throws the partial tree away.
        bool allPartial = self->m_partial;
        for (const GETMULTIPAR *e = batch; allPartial && e->key; ++e)
            allPartial = self->m_partialKeys.count(e->key) > 0;
        if (allPartial) {
            if (!self->m_loaded)
                self->Load();
        } else {
            self->LoadFully();
        }
        self->Touch();
        self->m_tree.GetMultiParameter(batch);
        for (GETMULTIPAR *e = batch; e->key && e->key[0]; ++e)
            if (e->result && e->type == PARAM_STRING && e->value)
                *static_cast<const char **>(e->value) = self->Pooled(*static_cast<const char **>(e->value));
        // True means the batch was processed; whether a value was found is told by the result of
        // its entry.
        return true;
    });
}

bool STICKET_FILE::WalkParameter(STICKET *ticket, WALK_CALLBACK callback, void *context, const char *key, int mode)
{
    return Guarded(ticket, [&] {
        STICKET_FILE *self = fileTicket(ticket);
        // A walk may reach any key, so a partial tree is not enough.
        self->LoadFully();
        self->Touch();
        return self->m_tree.WalkParameter(callback, context, key, mode);
    });
}

bool STICKET_FILE::SetParameter(STICKET *ticket, const char *key, PARAM_TYPE type, const void *value, int index)
{
    return Guarded(ticket, [&] {
        STICKET_FILE *self = fileTicket(ticket);
        if (!self->AllowKey(key))
            return false;
        // Saving rewrites the file from the tree, so the existing values must be loaded before one
        // is changed, or the next save would lose them.
        self->LoadFully();
        self->Touch();
        // Marked before the tree is changed, so a change cut short by an exception still counts as
        // unsaved.
        self->MarkDirty();
        if (!self->m_tree.SetParameter(key, type, value, index))
            return false;
        self->NotifySetParameter(key, type, value, index);
        self->AfterNotification();
        return true;
    });
}

bool STICKET_FILE::SetMultiParameter(STICKET *ticket, SETMULTIPAR *batch)
{
    return Guarded(ticket, [&] {
        STICKET_FILE *self = fileTicket(ticket);
        if (!batch)
            return false;
        // Entries with a refused key are left out (their result false);
        // the others are set and notified as one batch.
        std::vector<SETMULTIPAR> allowed;
        // Remembers where each allowed entry came from. If the second of three entries is refused,
        // allowed[1] belongs to the third, and its result is copied back there below.
        std::vector<SETMULTIPAR *> origin;
        bool refused = false;
        for (SETMULTIPAR *e = batch; e->key && e->key[0]; ++e) {
            if (!self->AllowKey(e->key)) {
                e->result = false;
                refused = true;
                continue;
            }
            allowed.push_back(*e);
            origin.push_back(e);
        }
        // With nothing refused the caller's batch is used directly and receives its results
        // without copying.
        SETMULTIPAR *applied = batch;
        if (refused) {
            allowed.push_back(SETMULTIPAR{nullptr, PARAM_NONE, nullptr, 0, false});
            // Taken after the last push_back, since growing the vector may move its entries.
            applied = allowed.data();
        }
        self->LoadFully();
        self->Touch();
        self->MarkDirty();
        if (!self->m_tree.SetMultiParameter(applied))
            return false;
        if (refused)
            for (size_t i = 0; i < origin.size(); ++i)
                origin[i]->result = allowed[i].result;
        self->NotifySetMultiParameter(applied);
        self->AfterNotification();
        return true;
    });
}

bool STICKET_FILE::Operation(STICKET *ticket, STICKET_OP code, void *option)
{
    return Guarded(ticket, [&] {
        STICKET_FILE *self = fileTicket(ticket);
        bool handled = false;
        bool ok = false;
        switch (code) {
        case STICKET_OP_SAVE:
            // Without an option the save happens at once; with one, only when the oldest change is
            // more than that many seconds old. A change 30 seconds old is saved for 20 but not for
            // 30.
            if (self->m_dirty && (!option || Now() - self->m_firstChange > *static_cast<int *>(option)))
                self->Save();
            ok = true;
            break;
        case STICKET_OP_RELEASE:
            // The same test on idle time: the ticket is dropped when its last access lies further
            // back than the option, or at once without one.
            if (!option || (self->m_loaded && Now() - self->m_lastAccess > *static_cast<int *>(option)))
                self->Release();
            ok = true;
            break;
        case STICKET_OP_CLEAR:
            self->m_partial = false;
            // The file need not be read just to be discarded. Marking the ticket as loaded keeps a
            // later access from bringing the old values back, and the next save finds an empty
            // tree and deletes the file.
            self->m_loaded = true;
            self->MarkDirty();
            self->Touch();
            self->m_tree.Clear();
            ok = true;
            break;
        case STICKET_OP_SET_PARTIAL: {
            // Null empties the selection. A list whose first key is empty removes the keys after
            // it, and any other list adds its keys to those already selected.
            const auto *keys = static_cast<const char *const *>(option);
            if (!keys) {
                self->m_partialKeys.clear();
            } else if (keys[0] && !keys[0][0]) {
                for (const char *const *k = keys + 1; *k; ++k)
                    self->m_partialKeys.erase(*k);
            } else {
                for (const char *const *k = keys; *k; ++k)
                    self->m_partialKeys.insert(*k);
            }
            // What is loaded no longer matches the selection, so it is saved if dirty and dropped.
            self->Release();
            ok = true;
            break;
        }
        case STICKET_OP_GET_SIZE:
        case STICKET_OP_GET_SIZE_LOADED:
            // The first code counts the whole ticket and loads it if necessary; the other counts
            // what is in memory now, which is 0 after a release.
            if (code == STICKET_OP_GET_SIZE) {
                self->LoadFully();
                self->Touch();
            }
            if ((ok = option != nullptr))
                *static_cast<int *>(option) = self->m_tree.Size();
            break;
        case STICKET_OP_FLUSH_NOTIF:
            if (!option)
                break;
            // The listener may want keys outside the selection, so the full ticket is loaded
            // before its values are sent.
            self->LoadFully();
            self->Touch();
            ok = self->FlushToNotification(self->GetNotification(*static_cast<int *>(option)));
            break;
        default:
            ok = self->CommonOperation(code, option, handled);
            break;
        }
        if (!ok)
            return false;
        self->AfterOperation(code, option);
        return true;
    });
}

bool STICKET_FILE::Lock(STICKET *ticket, int lockId, int *owner, bool lock)
{
    // The null test has to come first, because the lock table is reached through the ticket.
    // Locking neither loads the file nor counts as an access.
    return ticket && ticket->LockUnder(fileTicket(ticket)->m_locks, lockId, owner, lock);
}
