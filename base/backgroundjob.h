#pragma once

#include <QString>

#include <functional>
#include <memory>

class QObject;
class QThread;

// One job on a thread of its own, which ends with it; then done runs on the thread of its
// context, where all that the job wrote is seen. Waits for a job under way when it goes, so
// it stands after what the job writes among its owner's members.
class BackgroundJob final {
public:
    BackgroundJob();
    ~BackgroundJob();
    BackgroundJob(const BackgroundJob &) = delete;
    BackgroundJob &operator=(const BackgroundJob &) = delete;

    bool isStarted() const { return m_thread != nullptr; }
    void start(const QString &name, std::function<void()> job, const QObject *context,
               std::function<void()> done);

private:
    std::unique_ptr<QThread> m_thread;
};
