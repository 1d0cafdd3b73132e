// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
#include "transfer_worker.h"

#include "kestrane.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QThread>

#include <mutex>

namespace {
constexpr int repeat_cancel_ms = 100;
}

transfer_worker::transfer_worker(QObject* parent) : QObject(parent) {
    repeat_cancel_.setInterval(repeat_cancel_ms);
    // Once cancel() starts the timer, the request is repeated until on_thread_finished() stops it.
    connect(&repeat_cancel_, &QTimer::timeout, this, [] { kestrane_cancel(); });
}

transfer_worker::~transfer_worker() {
    if (!running()) return;
    cancel();
    // Boxes the transfer still shows need the event loop; the thread is joined after it.
    wait();
    if (thread_) {
        thread_->wait();
        thread_.reset();
    }
}

bool transfer_worker::start(std::function<int16_t()> job) {
    if (running()) return false;
    cancelled_ = false;
    // result_ needs no lock: it is read only after the thread has been joined.
    thread_.reset(QThread::create([this, job = std::move(job)] { result_ = job(); }));
    thread_->setObjectName(QStringLiteral("transfer"));
    // QThread::finished comes from the worker, after every call it queued.
    connect(thread_.get(), &QThread::finished, this, &transfer_worker::on_thread_finished,
            Qt::QueuedConnection);
    thread_->start();
    return true;
}

void transfer_worker::on_thread_finished() {
    if (!thread_) return;
    thread_->wait();
    thread_.reset();
    repeat_cancel_.stop();
    emit finished(result_);
}

void transfer_worker::cancel() {
    if (!running()) return;
    cancelled_ = true;
    kestrane_cancel();
    repeat_cancel_.start();
}

void transfer_worker::wait() {
    if (!running()) return;
    QEventLoop loop;
    // The signal is triggered through this thread's event queue, so it cannot slip past before
    // exec() starts.
    connect(this, &transfer_worker::finished, &loop, &QEventLoop::quit);
    loop.exec();
}

bool transfer_worker::off_gui_thread() {
    const QCoreApplication* app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() != app->thread();
}

void transfer_worker::post_to_gui(QObject* receiver, std::function<void()> call) {
    // The call is made on the worker and run on the GUI thread, handed over
    // by Qt's event queue, which orders the two under Qt's own locks. The
    // lock here says the same in terms a race detector sees (Debian's Qt is
    // not built for one): the call is made and queued under it, and the GUI
    // thread takes it before it looks at the call.
    static std::mutex handover;
    const std::lock_guard<std::mutex> queued(handover);
    QMetaObject::invokeMethod(
        receiver,
        [call = std::move(call)]() mutable {
            { const std::lock_guard<std::mutex> taken(handover); }
            call();
        },
        Qt::QueuedConnection);
}

void transfer_worker::call_on_gui(QObject* receiver, const std::function<void()>& call) {
    // A blocking queued call to the caller's own thread would deadlock, so it runs directly.
    if (QThread::currentThread() == receiver->thread()) {
        call();
        return;
    }
    QMetaObject::invokeMethod(receiver, call, Qt::BlockingQueuedConnection);
}
