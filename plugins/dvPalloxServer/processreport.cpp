/*
 * Writes the messages of a preflight run to a summary file, as comma-separated text or as XML, and
 * removes a job's temporary folder. ProcessReport splits the helper's lines into fields and passes
 * them to whichever writer it is given. The text writer streams each message to its file as it
 * comes, while the XML writer builds a document in memory and saves it in its destructor. Both
 * need a successful Open() before the file can receive anything.
 */
#include "plugins/dvPalloxServer/processreport.h"

#include "core/files/filehandler.h"

#include <QFileInfo>

TextFileMessageProcessor::TextFileMessageProcessor(const QString &path) : m_file(path) {}

TextFileMessageProcessor::~TextFileMessageProcessor()
{
    // The stream writes through m_file, so it has to go while the file is still open; closing
    // first would leave its buffered text nowhere to go.
    m_outStream.reset(); // flushes
    m_file.close();
}

bool TextFileMessageProcessor::Open()
{
    return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
}

void TextFileMessageProcessor::AddMessage(long actionId, const char *type, long occurrenceCount,
                                          const QString &message)
{
    // Without a successful Open() a message is dropped silently.
    if (!m_file.isOpen())
        return;
    if (!m_outStream)
        m_outStream = std::make_unique<QTextStream>(&m_file);
    QString quoted = message;
    quoted.replace(QLatin1Char('"'), QLatin1String("\"\""));
    *m_outStream << actionId << ',' << QLatin1String(type) << ',' << occurrenceCount << ",\""
                 << quoted << "\"\n";
}

XMLFileMessageProcessor::XMLFileMessageProcessor(const QString &path) : m_file(path)
{
    m_document.appendChild(
        m_document.createProcessingInstruction(QStringLiteral("xml"),
                                               QStringLiteral("version=\"1.0\"")));
    QDomElement root = m_document.createElement(QStringLiteral("Pallox_Preflight_Report_Information"));
    m_document.appendChild(root);
    // m_section refers to the node inside m_document, not to a copy, so items appended to it later
    // are part of what the destructor saves.
    m_section = m_document.createElement(QStringLiteral("Section_Errors_Fixes_Warnings"));
    root.appendChild(m_section);
}

XMLFileMessageProcessor::~XMLFileMessageProcessor()
{
    // Without a successful Open() the collected items are discarded and no file is touched.
    if (!m_file.isOpen())
        return;
    QTextStream stream(&m_file);
    stream.setEncoding(QStringConverter::Utf8);
    m_document.save(stream, 1);
    stream.flush();
    m_file.close();
}

bool XMLFileMessageProcessor::Open()
{
    return m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text);
}

namespace {

// `text` with every character that XML 1.0 does not allow in a document
// (control characters but tab and line ends, lone surrogates, U+FFFE and
// U+FFFF) replaced by U+FFFD: helper messages quote the checked document,
// and one such character would make the whole summary unreadable.
QString xmlText(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        // A valid pair is kept whole: D83D DE00 passes, while D83D at the end of the text or
        // before a plain letter falls through and is replaced.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size()
            && QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            out.append(text.at(i)).append(text.at(i + 1));
            ++i;
            continue;
        }
        const bool allowed = c == 0x9 || c == 0xA || c == 0xD
            || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD);
        out.append(allowed ? QChar(c) : QChar(0xFFFD));
    }
    return out;
}

} // namespace

void XMLFileMessageProcessor::AddMessage(long actionId, const char *type, long occurrenceCount,
                                         const QString &message)
{
    QDomElement item = m_document.createElement(QStringLiteral("KZW_Item"));
    const auto add = [&](const QString &name, const QString &text) {
        QDomElement child = m_document.createElement(name);
        child.appendChild(m_document.createTextNode(xmlText(text)));
        item.appendChild(child);
    };
    add(QStringLiteral("KZW_ActionID"), QString::number(actionId));
    add(QStringLiteral("KZW_Type"), QLatin1String(type));
    add(QStringLiteral("KZW_OccurenceCount"), QString::number(occurrenceCount));
    add(QStringLiteral("KZW_Message"), message);
    m_section.appendChild(item);
}

void ProcessReport(const QStringList &errors, const QStringList &warnings,
                   const QStringList &fixes, IMessageProcessor *processor)
{
    if (!processor)
        return;
    const QStringList *lists[] = {&errors, &warnings, &fixes};
    const char *types[] = {"error", "warning", "fix"};
    for (int i = 0; i < 3; ++i) {
        for (const QString &line : *lists[i]) {
            // "12:3:a:b" splits into four fields: id 12, count 3, and "a" and "b", which are
            // joined again to "a:b" below.
            const QStringList fields = line.split(QLatin1Char(':'));
            if (fields.size() < 3)
                continue;
            // toLong() gives 0 for a field that is no number, so such a line is still reported,
            // with 0 in that place.
            processor->AddMessage(fields.at(0).toLong(), types[i], fields.at(1).toLong(),
                                  fields.mid(2).join(QLatin1Char(':')));
        }
    }
}

TempDir::TempDir(const QString &path)
{
    // Otherwise m_path stays null, which is what the destructor tests before it removes anything.
    if (!path.isEmpty() && QFileInfo::exists(path))
        m_path = path;
}

TempDir::~TempDir()
{
    if (!m_path.isNull())
        DVCore::FileHandler::removeFolder(m_path);
}
