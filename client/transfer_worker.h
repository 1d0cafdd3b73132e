// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// transfer_worker - runs the client's transfers, one at a time, on a thread of
// their own, so that the window repaints, resizes and answers its menus while
// the library works. The library's hooks are called on that thread; they
// reach the GUI thread as queued calls, in the order the library made them
// (post_to_gui). A message box of the library blocks the worker until the
// user has answered it in the GUI thread (call_on_gui).
#pragma once

#include <QObject>
#include <QTimer>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

class QThread;

class transfer_worker : public QObject {
    Q_OBJECT
  public:
    explicit transfer_worker(QObject* parent = nullptr);
    // A transfer still running is stopped and waited for first.
    ~transfer_worker() override;

    // Starts `job` (a call into the library returning its result) on the
    // worker thread. False, and nothing started, while a transfer runs.
    bool start(std::function<int16_t()> job);

    bool running() const { return thread_ != nullptr; }

    // Asks the library to stop the running transfer; nothing when none runs.
    // The transfer still ends through finished(), with the library's result.
    void cancel();
    // Whether cancel() was called for the running (or the last) transfer.
    bool cancel_requested() const { return cancelled_; }

    // Runs the event loop until the running transfer has returned (its
    // finished() has been delivered), so that a message box it shows
    // meanwhile can still be answered. Returns at once when none runs.
    void wait();

    // True on a thread other than the GUI thread: the library's hooks were
    // called by a transfer on the worker.
    static bool off_gui_thread();

    // Queues `call` for `receiver`'s thread behind everything queued before.
    static void post_to_gui(QObject* receiver, std::function<void()> call);

    // Runs `call` in `receiver`'s thread and returns once it has returned.
    // From that thread itself, `call` simply runs.
    static void call_on_gui(QObject* receiver, const std::function<void()>& call);

  signals:
    // The transfer has returned `result`; every line and count it reported
    // has been delivered before.
    void finished(int result);

  private:
    void on_thread_finished();

    std::unique_ptr<QThread> thread_;
    std::atomic<int> result_{0};
    bool cancelled_ = false;
    // The library forgets a request made before its transfer began, so the
    // request is repeated until the transfer has returned.
    QTimer repeat_cancel_;
};
