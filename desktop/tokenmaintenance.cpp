/*
 * Upkeep of the Bayesian token table. Every operation first calls tokenTable, which checks that
 * the Bayesian database is open and makes sure the classifier table exists, raising OVException
 * otherwise. prune goes through the table object; reset and significantTokens run SQL on the
 * database directly. significantTokens scales the counts by n, derived from the corpus counts in
 * the settings.
 */
#include "desktop/tokenmaintenance.h"

#include "core/exceptions.h"
#include "filter/tokenstore.h"
#include "model/coremodels.h"
#include "model/settings.h"
#include "persistence/database.h"

namespace TokenMaintenance {

namespace {

// The token table of the Bayesian database, made when the file lacks it.
ClassifierDataTablePtr tokenTable() {
    if (!CoreModels::hasBayesianDatabase())
        throw OVException("The Bayesian database is not open.");
    // tableOrAdd supplies a fresh table when the file lacks one; the cast gives null when the
    // registered table is of another type.
    auto table = std::dynamic_pointer_cast<ClassifierDataTable>(
        DatabaseGlobals::tableOrAdd(CoreModels::bayesianDatabase(), ClassifierDataTable::kTableName,
                                    std::make_shared<ClassifierDataTable>()));
    if (!table)
        throw OVException("The Bayesian database has no token table.");
    return table;
}

// Without a settings model, the count reads as 0.
std::int64_t corpusCount(const char* key) {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    return settings ? settings->value(std::string(key)).toInt64() : 0;
}

// difference is inserted into the SQL as text, while n and the limit are bound. The REAL cast
// avoids integer division: with n = 4, spamcount 7 and hamcount 1 score 1.5, not 1. Ties are
// ordered by ascending id.
std::vector<Token> tokens(OVDatabase& database, const char* difference, std::int64_t n) {
    const OVStatement query{std::string("SELECT token, id, (") + difference +
                                ") / CAST(? AS REAL) AS score FROM classifier "
                                "ORDER BY score DESC, id LIMIT ?",
                            {n, std::int64_t(kListedTokens)}};
    std::vector<Token> found;
    for (OVRecordSet rows = database.select(query); !rows.eof(); rows.moveNext())
        found.push_back({rows.field("token").toString(), rows.field("id").toInt64(),
                         rows.field("score").toDouble()});
    return found;
}

} // namespace

std::int64_t prune() {
    const std::int64_t removed = tokenTable()->prune();
    // A negative count is the table's sign that the prune failed.
    if (removed < 0)
        throw OVException("The Bayesian corpus could not be pruned. Another program may be "
                          "using it; quit it and try again.");
    return removed;
}

void reset() {
    (void)tokenTable();
    // The corpus counts in the settings are left as they were.
    CoreModels::bayesianDatabase()->executeOrRaise({"DELETE FROM classifier", {}},
                                                   "The Bayesian corpus could not be reset: \\1");
}

SignificantTokens significantTokens() {
    (void)tokenTable();
    SignificantTokens significant;
    // Integer halving: nspam 3 and nham 0 give n = 1, but nspam 1 and nham 0 give 0, which counts
    // as untrained.
    const std::int64_t n = (corpusCount(SettingsKeys::nspam) + corpusCount(SettingsKeys::nham)) / 2;
    if (n <= 0) {
        significant.untrained = true;
        return significant;
    }
    OVDatabase& database = *CoreModels::bayesianDatabase();
    significant.spam = tokens(database, "spamcount - hamcount", n);
    significant.good = tokens(database, "hamcount - spamcount", n);
    return significant;
}

} // namespace TokenMaintenance
