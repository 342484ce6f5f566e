#pragma once
#include <QDomDocument>
#include <QDomElement>
#include <QFile>
#include <QString>
#include <QStringList>
#include <QTextStream>
#include <memory>

// A writer of a preflight summary: Open() once, then one AddMessage per
// message; destroying the writer finishes the file. One thread uses it.
class IMessageProcessor
{
public:
    virtual ~IMessageProcessor() = default;
    // Opens the output file for writing (created or emptied).
    virtual bool Open() = 0;
    virtual void AddMessage(long actionId, const char *type, long occurrenceCount,
                            const QString &message) = 0;
};

// The comma-separated text summary: one line per message
// `<id>,<type>,<count>,"<text with quotes doubled>"`, no header.
class TextFileMessageProcessor : public IMessageProcessor
{
public:
    explicit TextFileMessageProcessor(const QString &path);
    ~TextFileMessageProcessor() override;
    bool Open() override;
    void AddMessage(long actionId, const char *type, long occurrenceCount,
                    const QString &message) override;

private:
    QFile m_file;
    std::unique_ptr<QTextStream> m_outStream; // made by the first message
};

// The XML summary: "Pallox_Preflight_Report_Information" with one section
// of "KZW_Item" elements, written when the writer is destroyed.
class XMLFileMessageProcessor : public IMessageProcessor
{
public:
    explicit XMLFileMessageProcessor(const QString &path);
    ~XMLFileMessageProcessor() override;
    bool Open() override;
    void AddMessage(long actionId, const char *type, long occurrenceCount,
                    const QString &message) override;

private:
    QDomDocument m_document;
    QFile m_file;
    QDomElement m_section;
};

// Feeds the helper's message lines ("<id>:<count>:<text>", the text may hold
// colons) of errors, warnings and fixes, in that order, to the writer; a
// line with fewer than three fields is skipped.
void ProcessReport(const QStringList &errors, const QStringList &warnings,
                   const QStringList &fixes, IMessageProcessor *processor);

// Owns a job's temporary folder: removes it with its content when the
// TempDir goes. Owns nothing (null path) when the folder did not exist when
// the TempDir was made.
class TempDir
{
public:
    explicit TempDir(const QString &path);
    virtual ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    QString path() const { return m_path; }

private:
    QString m_path;
};
