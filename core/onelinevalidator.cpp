/*
 * Cuts the text in place at its first CR or LF, moves the cursor back if needed, and accepts
 * everything.
 */
#include "core/onelinevalidator.h"

QValidator::State OneLineValidator::validate(QString &input, int &position) const {
    for (qsizetype i = 0; i < input.size(); ++i) {
        if (input[i] == u'\r' || input[i] == u'\n') {
            input.truncate(i);
            position = std::min(position, int(i));
            break;
        }
    }
    return Acceptable;
}
