#pragma once

#include <QString>

// A read-only view of a directory for tests that need an installation the
// launcher cannot write, even as root: a read-only bind mount inside a mount
// namespace of the test's own, so that nothing outlives the test process.
namespace ReadOnlyMount {

// Call first thing in main(), while the process has one thread. False when
// this system does not let the test have a mount namespace (then
// isAvailable() stays false and the tests that need it skip).
bool enterPrivateNamespace();
bool isAvailable();

} // namespace ReadOnlyMount

// Shows source at target (an empty directory), read-only, until destroyed.
class ReadOnlyView
{
public:
    ReadOnlyView(const QString &source, const QString &target);
    ~ReadOnlyView();
    ReadOnlyView(const ReadOnlyView &) = delete;
    ReadOnlyView &operator=(const ReadOnlyView &) = delete;

    // Mounted and refusing writes.
    bool isReadOnly() const { return m_mounted && m_error.isEmpty(); }
    QString error() const { return m_error; }

private:
    QString m_target;
    QString m_error;
    bool m_mounted = false;
};
