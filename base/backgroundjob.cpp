#include "base/backgroundjob.h"

#include <QThread>

BackgroundJob::BackgroundJob() = default;

BackgroundJob::~BackgroundJob() {
    if (m_thread)
        m_thread->wait();
}

void BackgroundJob::start(const QString &name, std::function<void()> job, const QObject *context,
                          std::function<void()> done) {
    m_thread = std::make_unique<QThread>();
    QThread *thread = m_thread.get();
    thread->setObjectName(name);
    // No context: the job runs on the new thread as it starts, which then ends.
    QObject::connect(thread, &QThread::started, [thread, job = std::move(job)] {
        job();
        thread->quit();
    });
    // Queued to the context's thread, after the thread's last write.
    QObject::connect(thread, &QThread::finished, context, std::move(done));
    thread->start(QThread::LowPriority);
}
