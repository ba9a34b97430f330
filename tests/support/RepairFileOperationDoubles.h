#pragma once

#include <QList>
#include <QMutex>
#include <QSemaphore>
#include <QString>
#include <QThread>

#include <functional>

#include "integrity/RepairFileOperations.h"

// Ends the process at the Nth file operation without any clean-up, as a
// power cut or a killed launcher would. A copy is cut off half-way, leaving a
// partial file behind, since that is what an interrupted copy leaves.
class KillingFileOperations : public RepairFileOperations
{
public:
    static constexpr int killedExitCode = 86;

    // 0 never kills.
    explicit KillingFileOperations(int killAt) : m_killAt(killAt) {}

    bool copyFile(const QString &source, const QString &destination, bool executable, qint64 maximumBytes) override;
    bool renameFile(const QString &source, const QString &destination) override;
    bool replaceFile(const QString &source, const QString &destination) override;
    bool linkFile(const QString &source, const QString &destination) override;
    bool copyInstalledFile(const QString &source, const QString &destination) override;
    bool removeFile(const QString &path) override;
    bool removeDirectoryTree(const QString &path) override;
    WriteResult writeJournal(const QString &path, const QByteArray &document) override;
    bool writeGenerationMarker(const QString &path, const QByteArray &content) override;

    // Operations seen so far, the one that kills included.
    int count() const { return m_count; }

private:
    bool reached() { return ++m_count == m_killAt; }
    void killIfReached();

    int m_killAt;
    int m_count = 0;
};

// Plain operations, except that the calls the predicate picks fail. The
// predicate sees the paths as the transaction passes them: relative to the
// installation root, except a copy's staged source.
class FailingFileOperations : public RepairFileOperations
{
public:
    enum class Kind { Copy, Rename, Remove };
    using Predicate = std::function<bool(Kind, const QString &, const QString &)>;

    explicit FailingFileOperations(Predicate fail) : m_fail(std::move(fail)) {}

    bool copyFile(const QString &source, const QString &destination, bool executable, qint64 maximumBytes) override;
    bool renameFile(const QString &source, const QString &destination) override;
    bool removeFile(const QString &path) override;

private:
    Predicate m_fail;
};

// Plain operations that hold the first copy or the first removal of a folder
// tree (as the kind says) until release(), and record the thread of every
// such call. The thread that runs the event loop is never held: nothing
// could release it.
class GatedFileOperations : public RepairFileOperations
{
public:
    enum class Kind { Copy, RemoveTree };

    explicit GatedFileOperations(Kind gated) : m_gated(gated) {}
    ~GatedFileOperations() override { release(); }

    bool copyFile(const QString &source, const QString &destination, bool executable, qint64 maximumBytes) override;
    bool removeDirectoryTree(const QString &path) override;

    // A call of the gated kind is held now.
    bool holding() const;
    QList<QThread *> threads() const;
    void release();

private:
    void pass(Kind kind);

    const Kind m_gated;
    mutable QMutex m_mutex;
    QList<QThread *> m_threads;
    bool m_holding = false;
    bool m_released = false;
    QSemaphore m_gate;
};
