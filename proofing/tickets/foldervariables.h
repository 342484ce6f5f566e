#pragma once
#include "proofing/tickets/syslib.h"
#include "proofing/tickets/ticketdefs.h"

#include <set>
#include <string>
#include <vector>

// Folder variables: a file name that begins with "$(NAME)" stands for a
// folder the proofing server keeps in its system ticket. A table loads the
// variables of a container's system ticket, decodes such names into absolute
// paths, encodes absolute paths back and rewrites the file-name values of a
// batch. Any thread may call a table; it holds its own recursive mutex.
// Lock order: Load holds the table's mutex while it reads the system ticket;
// every other ticket takes its own lock first and the table's inside it (the
// system ticket never uses the table).

class clSETMULTIPAR_FOLDER_VARIABLES;

class clFOLDER_VARIABLES
{
public:
    virtual ~clFOLDER_VARIABLES() = default;
    virtual bool IsEnabled() const = 0;
    virtual void Load() = 0;
    virtual std::string Encode(const std::string &path) const = 0;
    virtual std::string Encode(const char *key, std::string relative) const = 0;
    virtual std::string EncodeV(const char *variable, std::string relative) const = 0;
    virtual std::string Decode(const std::string &path, bool backslashes) const = 0;
    virtual void SetFolderVariable(const char *variable, const char *folder) = 0;
    virtual clSETMULTIPAR_FOLDER_VARIABLES *New_clSETMULTIPAR_FOLDER_VARIABLES(clFOLDER_VARIABLES *table,
                                                                               SETMULTIPAR *batch, bool encode) = 0;
};

struct FOLDER_MAPPING
{
    std::string key;      // system-ticket key, empty for variables added at run time
    std::string variable; // the name between "$(" and ")"
    std::string folder;   // absolute, slashes, no trailing slash when loaded
};

class clFOLDER_VARIABLES_IMP : public clFOLDER_VARIABLES
{
public:
    explicit clFOLDER_VARIABLES_IMP(const MTICKET_ACCESS *container);
    bool IsEnabled() const override;
    void Load() override;
    std::string Encode(const std::string &path) const override;
    std::string Encode(const char *key, std::string relative) const override;
    std::string EncodeV(const char *variable, std::string relative) const override;
    std::string Decode(const std::string &path, bool backslashes) const override;
    void SetFolderVariable(const char *variable, const char *folder) override;
    clSETMULTIPAR_FOLDER_VARIABLES *New_clSETMULTIPAR_FOLDER_VARIABLES(clFOLDER_VARIABLES *table, SETMULTIPAR *batch,
                                                                       bool encode) override;
    const FOLDER_MAPPING *FindVariable(const std::string &variable) const;
    const FOLDER_MAPPING *FindKey(const std::string &key) const;
    std::vector<FOLDER_MAPPING> Mappings() const;

private:
    mutable SysLib::MUTEX_INSTANCE m_mutex;
    const MTICKET_ACCESS *m_container;
    std::vector<FOLDER_MAPPING> m_mappings;
    int m_flags = 0; // bit 0 decode, bit 1 encode
};

// Rewrites the non-empty string values of a batch (encode or decode) into a
// private copy; the caller applies BatchToUse() and then ResultCpy().
class clSETMULTIPAR_FOLDER_VARIABLES
{
public:
    clSETMULTIPAR_FOLDER_VARIABLES(clFOLDER_VARIABLES *table, SETMULTIPAR *batch, bool encode);
    virtual ~clSETMULTIPAR_FOLDER_VARIABLES();
    clSETMULTIPAR_FOLDER_VARIABLES(const clSETMULTIPAR_FOLDER_VARIABLES &) = delete;
    clSETMULTIPAR_FOLDER_VARIABLES &operator=(const clSETMULTIPAR_FOLDER_VARIABLES &) = delete;
    SETMULTIPAR *BatchToUse() const { return m_use; }
    void ResultCpy();

private:
    SETMULTIPAR *m_batch;
    SETMULTIPAR *m_copy = nullptr;
    SETMULTIPAR *m_use;
    std::set<std::string> *m_strings = nullptr;
};

typedef bool (*FOLDER_RECEIVER)(void *user, const char *text);

extern "C" {
clFOLDER_VARIABLES *CreateFolderVariables(const MTICKET_ACCESS *container);
bool EncodeFolderFull(clFOLDER_VARIABLES *table, FOLDER_RECEIVER receiver, void *user, const char *path);
bool EncodeFolderRelative(clFOLDER_VARIABLES *table, FOLDER_RECEIVER receiver, void *user, const char *key,
                          const char *relative);
bool DecodeFolder(clFOLDER_VARIABLES *table, FOLDER_RECEIVER receiver, void *user, const char *path, bool backslashes);
const char *GetFolderKey(const char *variable);
const char *GetFolderVariable(const char *key);
}
