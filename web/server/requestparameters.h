#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// The text that holds a request's parameters: the body, or the query (after the
// target's first "?") when the body is empty, or the body, CR LF and the query.
QByteArray parameterText(QByteArrayView target, QByteArrayView body);

// How many parameters the text splits into: none for an empty text, else one
// more than it has "&".
qsizetype parameterCount(QByteArrayView text);

// The text split at every "&", each piece decoded, empty pieces kept.
QList<QByteArray> decodedParameters(QByteArrayView text);

// "+" is a blank; "%" with the next two characters (fewer at the end) is the byte
// of that hex value when it is 1 to 255, and nothing otherwise.
QByteArray decodedParameter(QByteArrayView piece);
