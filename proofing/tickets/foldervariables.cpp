#include "proofing/tickets/foldervariables.h"
#include "proofing/tickets/charsets.h"
#include "proofing/tickets/multipar.h"

#include <cstdlib>
#include <new>
#include <cstring>

namespace {

struct FOLDER_ROW
{
    const char *key;
    const char *variable;
};

const FOLDER_ROW kFolderRows[] = {
    {"System/InstallFolder", "INSTALL"},
    {"System/Folders/Temp", "TEMP"},
    {"System/Folders/Thumbnail", "THUMBNAIL"},
    {"System/Folders/Print", "PRINT"},
    {"System/Folders/RemoteIn", "REMOTE_IN"},
    {"System/Folders/RemoteOut", "REMOTE_OUT"},
    {"System/Folders/Log", "LOG"},
    {"System/Folders/Embedded", "EMBEDDED"},
    {"System/Folders/Export", "EXPORT"},
    {"System/Folders/Preview", "PREVIEW"},
    {"System/Folders/Job", "JOB"},
    {"System/Folders/PaperProfiles", "PAPER"},
    {"System/Folders/ReferenceProfiles", "REFERENCE"},
    {"System/Folders/Linearisation/Visual", "LIN_VISUAL"},
    {"System/Folders/Linearisation/Measured", "LIN_MEASURED"},
    {"System/Folders/Linearisation/Plate", "LIN_PLATE"},
    {"System/Folders/SpotcolorTable", "SPOTCOLORTAB"},
    {"System/Folders/ControlStrip", "CONTROLSTRIP"},
    {"System/Folders/Update", "UPDATES"},
    {"System/Folders/Backup", "BACKUP"},
    {"System/Folders/SPT", "SPT"},
    {"System/Linearisation/LAB", "LABCORRECTION"},
};

const char kEnableKey[] = "System/UseFolderVariables";

std::string slashForm(std::string path)
{
    CharSets::DBCS::ReplaceAll(path, '\\', '/');
    return path;
}

bool beginsWithVariable(const std::string &path)
{
    return path.size() > 3 && path.compare(0, 2, "$(") == 0;
}

} // namespace

// Without a container both directions are on and the owner adds its own
// variables.
clFOLDER_VARIABLES_IMP::clFOLDER_VARIABLES_IMP(const MTICKET_ACCESS *container)
    : m_container(container), m_flags(container ? 0 : 3)
{
}

bool clFOLDER_VARIABLES_IMP::IsEnabled() const
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    return (m_flags & 3) != 0;
}

void clFOLDER_VARIABLES_IMP::Load()
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    m_mappings.clear();
    if (!m_container)
        return;
    m_flags = 0;
    if (!m_container->Operation)
        return;
    const STICKET_ACCESS *system = nullptr;
    if (!m_container->Operation(m_container->handle, 0, 0, MTICKET_OP_OPEN, &system) || !system || !system->GetParameter)
        return;
    int enable = 0;
    if (!system->GetParameter(system->handle, kEnableKey, PARAM_INT, &enable, -1))
        return;
    m_flags = enable & 3;
    if (!m_flags)
        return;
    for (const FOLDER_ROW &row : kFolderRows) {
        const char *text = nullptr;
        if (!system->GetParameter(system->handle, row.key, PARAM_STRING, &text, -1) || !text || !*text)
            continue;
        std::string value = slashForm(text);
        if (!value.empty() && value[static_cast<size_t>(CharSets::DBCS::LastAsciiPos(value))] == '/')
            value.erase(static_cast<size_t>(CharSets::DBCS::LastAsciiPos(value)));
        // A folder may be given through a variable loaded before it. The
        // expansion ends when nothing changes (an unknown name, a reference
        // to itself, decoding off) and after as many steps as there are
        // variables, so a chain that keeps growing cannot hang the load.
        for (size_t step = 0; beginsWithVariable(value) && step <= m_mappings.size(); ++step) {
            std::string decoded = Decode(value, false);
            if (decoded == value)
                break;
            value.swap(decoded);
        }
        m_mappings.push_back(FOLDER_MAPPING{row.key, row.variable, value});
    }
}

std::string clFOLDER_VARIABLES_IMP::Encode(const std::string &path) const
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    if (!(m_flags & 2))
        return path;
    const std::string slashes = slashForm(path);
    if (m_mappings.empty())
        return path;
    const FOLDER_MAPPING *best = nullptr;
    for (const FOLDER_MAPPING &m : m_mappings) {
        if (m.folder.empty() || slashes.compare(0, m.folder.size(), m.folder) != 0)
            continue;
        if (slashes.size() != m.folder.size() && slashes[m.folder.size()] != '/')
            continue;
        if (!best || m.folder.size() > best->folder.size())
            best = &m;
    }
    if (!best)
        return path;
    return "$(" + best->variable + ")" + slashes.substr(best->folder.size());
}

std::string clFOLDER_VARIABLES_IMP::Encode(const char *key, std::string relative) const
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    if (!(m_flags & 2) || !key)
        return relative;
    const FOLDER_MAPPING *m = FindKey(key);
    if (!m)
        return relative;
    return EncodeV(m->variable.c_str(), relative);
}

std::string clFOLDER_VARIABLES_IMP::EncodeV(const char *variable, std::string relative) const
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    if (!(m_flags & 2) || !variable)
        return relative;
    std::string out = std::string("$(") + variable + ")";
    if (!relative.empty()) {
        const std::string slashes = slashForm(relative);
        if (slashes[0] != '/')
            out += '/';
        out += slashes;
    }
    return out;
}

std::string clFOLDER_VARIABLES_IMP::Decode(const std::string &path, bool backslashes) const
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    if (!(m_flags & 1))
        return path;
    std::string text;
    if (beginsWithVariable(path)) {
        const size_t close = path.find(')', 2);
        if (close == std::string::npos)
            return path;
        const std::string name = path.substr(2, close - 2);
        const FOLDER_MAPPING *m = name.empty() ? nullptr : FindVariable(name);
        if (!m)
            return path;
        text = m->folder + path.substr(close + 1);
    } else if (path.find_first_of("\\/") != std::string::npos) {
        text = path;
    } else {
        return path;
    }
    if (backslashes)
        CharSets::DBCS::ReplaceAll(text, '/', '\\');
    else
        CharSets::DBCS::ReplaceAll(text, '\\', '/');
    return text;
}

void clFOLDER_VARIABLES_IMP::SetFolderVariable(const char *variable, const char *folder)
{
    if (!variable)
        return;
    SysLib::MUTEX_LOCK lock(m_mutex);
    for (auto it = m_mappings.begin(); it != m_mappings.end(); ++it) {
        if (it->variable == variable) {
            if (folder)
                it->folder = folder;
            else
                m_mappings.erase(it);
            return;
        }
    }
    if (folder)
        m_mappings.push_back(FOLDER_MAPPING{std::string(), variable, folder});
}

clSETMULTIPAR_FOLDER_VARIABLES *clFOLDER_VARIABLES_IMP::New_clSETMULTIPAR_FOLDER_VARIABLES(clFOLDER_VARIABLES *table,
                                                                                           SETMULTIPAR *batch, bool encode)
{
    return new clSETMULTIPAR_FOLDER_VARIABLES(table, batch, encode);
}

const FOLDER_MAPPING *clFOLDER_VARIABLES_IMP::FindVariable(const std::string &variable) const
{
    for (const FOLDER_MAPPING &m : m_mappings)
        if (m.variable == variable)
            return &m;
    return nullptr;
}

const FOLDER_MAPPING *clFOLDER_VARIABLES_IMP::FindKey(const std::string &key) const
{
    for (const FOLDER_MAPPING &m : m_mappings)
        if (m.key == key)
            return &m;
    return nullptr;
}

std::vector<FOLDER_MAPPING> clFOLDER_VARIABLES_IMP::Mappings() const
{
    SysLib::MUTEX_LOCK lock(m_mutex);
    return m_mappings;
}

// ---------------------------------------------------------------------------

clSETMULTIPAR_FOLDER_VARIABLES::clSETMULTIPAR_FOLDER_VARIABLES(clFOLDER_VARIABLES *table, SETMULTIPAR *batch, bool encode)
    : m_batch(batch), m_use(batch)
{
    if (!table || !batch)
        return;
    bool anyString = false;
    for (const SETMULTIPAR *e = batch; e->key && !anyString; ++e)
        anyString = e->type == PARAM_STRING && e->value && *static_cast<const char *>(e->value);
    if (!anyString)
        return;
    m_copy = MultiParameterDup(batch);
    if (!m_copy)
        throw std::bad_alloc();
    m_strings = new std::set<std::string>;
    for (SETMULTIPAR *e = m_copy; e->key; ++e) {
        if (e->type != PARAM_STRING || !e->value || !*static_cast<const char *>(e->value))
            continue;
        const std::string value = static_cast<const char *>(e->value);
        const std::string changed = encode ? table->Encode(value) : table->Decode(value, false);
        if (changed != value) {
            e->value = m_strings->insert(changed).first->c_str();
            m_use = m_copy;
        }
    }
}

clSETMULTIPAR_FOLDER_VARIABLES::~clSETMULTIPAR_FOLDER_VARIABLES()
{
    std::free(m_copy);
    delete m_strings;
}

void clSETMULTIPAR_FOLDER_VARIABLES::ResultCpy()
{
    if (m_use == m_batch || !m_use || !m_batch)
        return;
    MultiParameterResultCpy(m_batch, m_use);
}

// ---------------------------------------------------------------------------

extern "C" {

clFOLDER_VARIABLES *CreateFolderVariables(const MTICKET_ACCESS *container)
{
    auto *table = new clFOLDER_VARIABLES_IMP(container);
    if (container)
        table->Load();
    return table;
}

bool EncodeFolderFull(clFOLDER_VARIABLES *table, FOLDER_RECEIVER receiver, void *user, const char *path)
{
    if (!table || !receiver || !path)
        return false;
    return receiver(user, table->Encode(std::string(path)).c_str());
}

bool EncodeFolderRelative(clFOLDER_VARIABLES *table, FOLDER_RECEIVER receiver, void *user, const char *key,
                          const char *relative)
{
    if (!table || !receiver || !relative)
        return false;
    return receiver(user, table->Encode(key, std::string(relative)).c_str());
}

bool DecodeFolder(clFOLDER_VARIABLES *table, FOLDER_RECEIVER receiver, void *user, const char *path, bool backslashes)
{
    if (!table || !receiver || !path)
        return false;
    return receiver(user, table->Decode(std::string(path), backslashes).c_str());
}

const char *GetFolderKey(const char *variable)
{
    if (!variable)
        return nullptr;
    for (const FOLDER_ROW &row : kFolderRows)
        if (std::strcmp(row.variable, variable) == 0)
            return row.key;
    return nullptr;
}

const char *GetFolderVariable(const char *key)
{
    if (!key)
        return nullptr;
    for (const FOLDER_ROW &row : kFolderRows)
        if (std::strcmp(row.key, key) == 0)
            return row.variable;
    return nullptr;
}
}
