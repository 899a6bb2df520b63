#pragma once

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

// Quits the application once the watched window has painted its first frame: the paint event
// goes through, and the next turn of the loop says "frame" and the peak resident memory so far
// (KiB) on one line of stdout, and leaves. TOLVAN_PROBE_SMAPS=FILE copies the process's memory
// map there at that moment.
class FirstFrameProbe : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !m_seen) {
            m_seen = true;
            QTimer::singleShot(0, qApp, [] {
                // For finding where the memory goes: the mappings as they stand at the frame.
                if (const char* copy = std::getenv("TOLVAN_PROBE_SMAPS")) {
                    QFile in(QStringLiteral("/proc/self/smaps"));
                    QFile out(QString::fromLocal8Bit(copy));
                    // Read as a stream: the kernel gives the file no size.
                    if (in.open(QIODevice::ReadOnly | QIODevice::Unbuffered) && out.open(QIODevice::WriteOnly))
                        out.write(in.readAll());
                }
                // The peak memory up to here, on the same line: what the process does after the
                // frame (work it put off until then) is no part of the first frame.
                rusage usage {};
                getrusage(RUSAGE_SELF, &usage);
                std::printf("frame %ld\n", long(usage.ru_maxrss));
                std::fflush(stdout);
                QApplication::quit();
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool m_seen = false;
};
