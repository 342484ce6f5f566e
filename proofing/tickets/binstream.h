#pragma once
#include "proofing/tickets/multipar.h"
#include "proofing/tickets/ticketdefs.h"

#include <string>
#include <vector>

// The two binary forms in which ticket changes travel to and from the
// proofing server. A single-ticket stream is a run of tagged records (keys
// sharing their beginning with the previous key, numbers in their shortest
// form, texts, byte strings, index marks, deletions) after the signature
// record "STICKET_1"; a multi-ticket stream is "MTICKET_1" followed by
// operations, each naming a ticket and carrying a single-ticket stream or a
// partial key table. All numbers are big-endian; texts travel as their bytes.
// Writers and readers hold no lock: one thread uses one object at a time.
// Inside, failures are raised as plain texts; outside they show only as
// false or eGetTicketError.
class STICKET_BINSTREAM
{
public:
    enum RECORD : unsigned {
        REC_KEY = 0x00,
        REC_KEY_SHARED = 0x20,
        REC_NUMBER = 0x40,
        REC_STRING = 0x60,
        REC_BINARY = 0x80,
        REC_INDEX = 0xA0,
        REC_DELETE = 0xC0,
        REC_UNUSED = 0xE0,
    };

    // Builds one stream. The signature goes out with the first accepted
    // setting; once failed the writer accepts nothing more.
    class WRITE
    {
    public:
        explicit WRITE(unsigned long reserve = 0);
        bool SetParameter(const char *key, PARAM_TYPE type, const void *value, int index);
        void SetMultiParameter(SETMULTIPAR *batch);
        // The writer standing where a ticket handle is expected.
        static bool SetParameter(STICKET *writer, const char *key, PARAM_TYPE type, const void *value, int index);
        static bool SetMultiParameter(STICKET *writer, SETMULTIPAR *batch); // false for a null or empty batch
        bool ToFile(const char *path) const;

        void PutTag(unsigned type, unsigned long length);
        void PutKeyOpt(unsigned long count, const char *suffix);
        void PutUShort(unsigned value);
        void PutUnsigned(unsigned value);
        void PutTInteger(int value);
        void PutTDouble(const double &value);
        void PutTFloat(const float &value);
        void PutOptimizedTDouble(const double &value);
        void PutString(unsigned type, const char *text);
        void PutTBinString(const BIN_STRING &value);

        const std::string &Output() const { return m_out; }
        std::string &Output() { return m_out; }
        bool Failed() const { return m_failed; }

    private:
        void putBytes(const char *data, size_t length);
        std::string m_out;
        bool m_notStarted = true;
        std::string m_lastKey;
        int m_nextIndex = -1;
        bool m_failed = false;
    };

    // Reads records from a byte range; every primitive fails with
    // "Unexpected EOF" when fewer bytes remain than it needs.
    class IMPORT_INTERN
    {
    public:
        IMPORT_INTERN(const void *data, unsigned long length);
        bool AtEnd() const { return m_remaining == 0; }
        unsigned GetTag(unsigned long &length);
        void GetKeyOpt(std::string &key, unsigned long length, bool shared);
        void GetString(std::string &value, unsigned long length);
        void GetShort(short &value);
        void GetInt(int &value);
        void GetFloat(double &value);  // 5 bytes: a marker byte, then the float
        void GetDouble(double &value); // 8 bytes

    private:
        const unsigned char *take(unsigned long count);
        const unsigned char *m_pos;
        unsigned long m_remaining;
        std::string m_previousKey;
    };

    static unsigned long Write(std::string &out, const STICKET_ACCESS *ticket, unsigned long reserve = 0);
    static bool Write(const char *path, const STICKET_ACCESS *ticket, unsigned long reserve = 0);
    static unsigned long Write(std::string &out, SETMULTIPAR *batch, unsigned long reserve = 0);
    static bool Write(const char *path, SETMULTIPAR *batch, unsigned long reserve = 0);

    static bool Read(SETMULTIPAR_LIST &list, const void *data, unsigned long length, bool replace);
    static bool Read(const STICKET_ACCESS *ticket, const void *data, unsigned long length, bool replace);
    static bool Read(const STICKET_ACCESS *ticket, const char *path);
    // Read into a list, raising the failure text instead of answering false;
    // what was appended before the failure stays in the list.
    static void Decode(SETMULTIPAR_LIST &list, const void *data, unsigned long length, bool replace);

    static bool Valid(PARAM_TYPE type, const void *value);
    static bool ExportAction(void *writer, const char *key, PARAM_TYPE type, const void *value, int index);
};

class MTICKET_BINSTREAM
{
public:
    enum eGetTicketResult { eGetTicketOK = 0, eGetTicketEOF = 1, eGetTicketError = 2 };
    enum eDetect { eDetectNone = 0, eDetectSTicket = 1, eDetectMTicket = 2 };

    static int Detect(const void *data, unsigned long length);

    // Long-lived: every GetAndClear hands out the stream so far and starts
    // the next one.
    class Write
    {
    public:
        explicit Write(unsigned long reserve = 0);
        void PutUnsigned(unsigned value);
        void PutOperation(int type, int id, TICKET_OP op, const std::string &payload);
        void PutSetMultipar(int type, int id, const std::string &stream);
        void PutSetMultipar(int type, int id, SETMULTIPAR *batch, unsigned long reserve = 0);
        void PutVoidOperation(int type, int id, TICKET_OP op);
        void PutPartialTableOperation(int type, int id, TICKET_OP op, const char *const *keys);
        void GetAndClear(std::string &out);

    private:
        std::string m_out;
        unsigned long m_reserve;
        bool m_notStarted = true;
    };

    // Walks the caller's data once; payloads and key arrays point into it.
    class Read
    {
    public:
        Read(const void *data, unsigned long length, bool replace);
        eGetTicketResult ParseOperation(int &type, int &id, TICKET_OP &op);
        int GetSetMultipar(SETMULTIPAR_LIST &list);
        int GetPartialTable(const char *const *&keys);
        void GetInt(int &value); // raises eGetTicketError when fewer than 4 bytes remain

    private:
        const unsigned char *m_pos; // null: not a multi-ticket stream
        unsigned long m_remaining;
        bool m_replace;
        TICKET_OP m_op = TICKET_OP_NONE;
        const unsigned char *m_payload = nullptr;
        unsigned long m_payloadLength = 0;
        std::vector<const char *> m_keys;
    };
};
