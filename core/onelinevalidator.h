#pragma once

#include <QValidator>

// Keeps a one-line box to one line: a text put into it, pasted, dropped or set
// from code, keeps only what comes before its first line break.
class OneLineValidator final : public QValidator {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(OneLineValidator)

public:
    explicit OneLineValidator(QObject *parent = nullptr)
        : QValidator(parent) {}

    State validate(QString &input, int &position) const override;
};
