// SPDX-License-Identifier: Apache-2.0
// SPDX-FileCopyrightText: 2026 Kestrane developers
// Answers the modal windows a command opens while the command blocks the
// test: each step waits for an active modal window of its class, acts on it
// and is done. Message boxes that no step expects are answered with OK and
// their texts kept. Polling is bounded: after `limit_ms` the driver rejects
// whatever is still open so that no test hangs.
#pragma once

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QMessageBox>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <functional>

class modal_driver : public QObject {
  public:
    explicit modal_driver(int limit_ms = 20000) : limit_ms_(limit_ms) {
        timer_.setInterval(5);
        connect(&timer_, &QTimer::timeout, this, [this] { tick(); });
        clock_.start();
        timer_.start();
    }

    // Adds a step for the next modal window that inherits `class_name`.
    modal_driver& then(const char* class_name, std::function<void(QWidget*)> act) {
        steps_.push_back({class_name, std::move(act)});
        return *this;
    }

    bool finished() const { return steps_.empty(); }

    // For a failure: the window the next step waits for, and the modal
    // window up now.
    QString waiting_for() const {
        QString text = steps_.empty()
                           ? QStringLiteral("every step done")
                           : QStringLiteral("waiting for a %1").arg(steps_.front().class_name);
        const QWidget* modal = QApplication::activeModalWidget();
        text +=
            modal == nullptr
                ? QStringLiteral("; no modal window up")
                : QStringLiteral("; up: %1 \"%2\"%3")
                      .arg(modal->metaObject()->className(), modal->windowTitle(),
                           modal == acted_ ? QStringLiteral(" (its step has acted)") : QString());
        if (!unexpected_boxes.isEmpty()) text += "; boxes: " + unexpected_boxes.join(" | ");
        return text;
    }
    QStringList unexpected_boxes;
    bool timed_out = false;

  private:
    struct step {
        const char* class_name;
        std::function<void(QWidget*)> act;
    };

    void tick() {
        QWidget* modal = QApplication::activeModalWidget();
        if (clock_.elapsed() > limit_ms_) {
            timed_out = true;
            if (auto* d = qobject_cast<QDialog*>(modal)) d->reject();
            return;
        }
        if (modal == nullptr || !modal->isVisible()) return;
        // The window a step acted on stays up until the events the act caused
        // (keys typed, say) are handled: it is not the next step's, nor
        // unexpected, until another window has come or it has gone.
        if (modal == acted_) return;
        acted_.clear();
        if (!steps_.empty() && modal->inherits(steps_.front().class_name)) {
            // Acted on from the event loop, not from inside this tick: a step
            // that opens another modal window must not hold the driver.
            const step next = steps_.front();
            steps_.pop_front();
            QPointer<QWidget> target(modal);
            acted_ = target;
            QMetaObject::invokeMethod(
                this,
                [next, target] {
                    if (target) next.act(target);
                },
                Qt::QueuedConnection);
            return;
        }
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            unexpected_boxes.append(box->text());
            box->button(QMessageBox::Ok) ? box->button(QMessageBox::Ok)->click() : box->accept();
        }
    }

    QTimer timer_;
    QElapsedTimer clock_;
    int limit_ms_;
    std::deque<step> steps_;
    QPointer<QWidget> acted_;
};
