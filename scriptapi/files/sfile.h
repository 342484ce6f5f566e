#pragma once
#include "scriptapi/frame/frameworkobject.h"
#include "scriptapi/vespid_export.h"
#include <QDateTime>
#include <QFile>
#include <QJSValue>
#include <QStringList>
#include <memory>

class QJSEngine;
class STextFileStream;

// The script class "File": one file read and written as text through a
// codec (see STextFileStream), or byte by byte. Failures are logged through
// the object's log interface with the path as given, and give the neutral
// result; nothing raises a script error. The object starts closed; its
// release at the end of the call writes pending text and closes the file.
// Used on the thread of its call.
class VESPID_EXPORT SFile : public FrameworkObject
{
    Q_OBJECT
    Q_PROPERTY(QString name READ name)
    Q_PROPERTY(QString path READ path)
    Q_PROPERTY(QString fullName READ fullName)
    Q_PROPERTY(QString baseName READ baseName)
    Q_PROPERTY(QString extension READ extension)
    Q_PROPERTY(QString symLink READ symLink)
    Q_PROPERTY(QString codec READ codec)
    Q_PROPERTY(bool exists READ exists)
    Q_PROPERTY(bool readable READ readable)
    Q_PROPERTY(bool writable READ writable)
    Q_PROPERTY(bool executable READ executable)
    Q_PROPERTY(bool hidden READ hidden)
    Q_PROPERTY(bool eof READ eof)
    Q_PROPERTY(QDateTime created READ created)
    Q_PROPERTY(QDateTime lastModified READ lastModified)
    Q_PROPERTY(QDateTime lastRead READ lastRead)
    Q_PROPERTY(int size READ size)
public:
    // UTF-8 without byte-order mark, detecting a mark on reading.
    SFile(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, const QString &path);
    // With the settings the codec name selects (STextFileStream::forName).
    SFile(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, const QString &path,
          const QString &codecName);
    ~SFile() override;

    QString name() const;
    QString path() const;     // the absolute folder
    QString fullName() const; // the absolute path
    QString baseName() const; // up to the first "."
    QString extension() const; // after the first "."
    QString symLink() const;  // the target of a symbolic link, else null
    QString codec() const;
    bool exists() const;
    bool readable() const;
    bool writable() const;
    bool executable() const;
    bool hidden() const;
    bool eof();
    QDateTime created() const;
    QDateTime lastModified() const;
    QDateTime lastRead() const;
    int size() const;

public slots:
    // 4 appends; any other value is taken as Qt open-mode bits (1 read,
    // 2 write, 8 truncate, 32 unbuffered).
    void open(int accessMode);
    void close();
    void remove();
    // The next byte (-128 to 127), read past the text read-ahead; 0 after
    // the logged error.
    int readByte();
    // The next character as its UTF-16 code unit; 0 at the end.
    int readChar();
    QString read();
    QString readLine();
    QStringList readLines();
    // Written at once, after any pending text.
    void writeChar(int character);
    void writeByte(int byte);
    void write(const QString &data);
    void writeLine(const QString &data);

private:
    void logFailure(int severity, const char *operation) const;
    bool checkOpen() const;
    void flushText();

    QString m_givenPath;
    QFile m_file;
    std::unique_ptr<STextFileStream> m_stream;
};

// The class-level calls of "File" (one object per interpreter). Messages go
// through the log interface given (the script host passes the process-wide
// "Control" logger) with the file name as passed. Used on the thread of its
// interpreter.
class VESPID_EXPORT SFileStatic : public QObject
{
    Q_OBJECT
public:
    // None is owned; each may be null.
    SFileStatic(IFrameworkEnvironment *frame, DVCore::ILogInterface *log, QJSEngine *interpreter,
                QObject *parent = nullptr);
    ~SFileStatic() override;

    // The frame of the current call (a persistent interpreter's class-level
    // object serves one call after another).
    void setEnvironment(IFrameworkEnvironment *frame) { m_pEnvironment = frame; }

public slots:
    bool exists(const QString &fileName);
    void remove(const QString &fileName);
    // The whole file decoded by the codec settings; null after an error.
    QString read(const QString &fileName);
    QString read(const QString &fileName, const QString &codecName);
    // Replaces the file's contents (through a new file swapped in, so a
    // failed write leaves the old contents whole).
    void write(const QString &fileName, const QString &content);
    void write(const QString &fileName, const QString &content, const QString &codecName);
    bool isFile(const QString &fileName);
    bool isDir(const QString &fileName);
    bool isType(const QString &fileName, const QString &extension);
    // Always a new "ByteArray" (see SByteArray::scriptValue); empty after
    // an error. Null without an interpreter.
    QJSValue readByteArray(const QString &fileName);
    // `content` must be a "ByteArray", else the script error "Invalid
    // parameter passed to the function." is raised.
    void writeByteArray(const QString &fileName, const QJSValue &content);

private:
    DVCore::ILogInterface *logInterface() const;
    void logFailure(int severity, const char *operation, const QString &fileName) const;
    bool readWhole(const QString &fileName, QByteArray &bytes) const;
    void writeWhole(const QString &fileName, const QByteArray &bytes) const;

    IFrameworkEnvironment *m_pEnvironment; // not owned
    DVCore::ILogInterface *m_pLogInterface; // not owned
    QJSEngine *m_pInterpreter;              // not owned
};
