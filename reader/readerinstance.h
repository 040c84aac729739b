#ifndef READERINSTANCE_H
#define READERINSTANCE_H

#include <QtCore/QObject>
#include <QtCore/QString>

// One reader per desktop session: a well-known name on the D-Bus session
// bus, which the bus gives back when the process ends, however it ends (a
// lock file would outlive a crash). --replace asks the bus for the name; the
// running reader is told it lost it and leaves.
class ReaderInstance : public QObject
{
    Q_OBJECT
public:
    static const QString ServiceName;

    explicit ReaderInstance(QObject *parent = nullptr);

    // True once the name is this process's. False when another reader holds
    // it and replace is false (runningProcess() names it), or when the
    // session bus cannot be reached (errorString()).
    bool claim(bool replace);
    qint64 runningProcess() const { return m_runningPid; }
    QString errorString() const { return m_error; }

    // After claim(true) took over: waits, running events, until the reader
    // that held the name has left the bus (it has let the device go by then).
    // False after timeoutMs.
    bool waitForPredecessor(int timeoutMs);

Q_SIGNALS:
    // Another reader took over (it was started with --replace).
    void replaced();

private Q_SLOTS:
    void onNameLost(const QString &name);

private:
    qint64 m_runningPid = 0;
    QString m_predecessor; // unique bus name of the reader replaced
    QString m_error;
};

// Tells the accessibility bus launcher that a screen reader runs, so that
// toolkits expose their objects (org.a11y.Status IsEnabled and
// ScreenReaderEnabled); does not start a launcher that is not running. The
// launcher keeps both in the desktop's settings, where the screen-reader
// switch starts screen readers at the next login: answers the switches that
// were off, for restoreAccessibility() at a clean exit. why is set when the
// launcher refused or is not there.
QStringList enableAccessibility(QString *why);
void restoreAccessibility(const QStringList &switches);

#endif // READERINSTANCE_H
