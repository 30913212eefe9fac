/*
 * Fills a map from option name to text in one pass of the constructor, which ends at the first
 * argument it cannot place; the lookups then only read that map.
 */
#include "bench/benchoptions.h"

BenchOptions::BenchOptions(const QStringList &arguments, const QStringList &numbers, const QStringList &texts,
                           const QStringList &flags) {
    for (qsizetype i = 1; i < arguments.size() && m_valid; ++i) {
        const QString &name = arguments[i];
        bool isNumber = false;
        // The conversion here only tests the value; the map keeps the text, and number() converts
        // it again.
        if (i + 1 < arguments.size() && numbers.contains(name))
            arguments[i + 1].toDouble(&isNumber);
        if (flags.contains(name))
            m_values.insert(name, QString());
        else if (isNumber || (i + 1 < arguments.size() && texts.contains(name)))
            m_values.insert(name, arguments[++i]);
        else
            m_valid = false;
    }
}

double BenchOptions::number(const QString &name, double fallback) const {
    return m_values.contains(name) ? m_values.value(name).toDouble() : fallback;
}
