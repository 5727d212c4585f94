/*
 * Scores messages by Fisher's method and trains the classifier's token counts. score walks a
 * message's clues and multiplies the spam and ham products with decimal renormalisation. It then
 * hands their logarithms to the chi-squared tails in combined, and chi2_spamprob turns the verdict
 * into a filter result and clue lists. learn and unlearn go through train, which adds the step to
 * the model's open ClassifierTrainingBatch or makes a one-off batch and commits it. A batch keeps
 * one pending entry per changed token with its stored counts, and writes the count changes as
 * increments or inserts inside a transaction. Only after the commit does it copy the row values
 * into the cached records; discard puts the snapshots back instead.
 */
#include "filter/classifier.h"
#include "model/settings.h"

#include "core/exceptions.h"
#include "core/log.h"
#include "core/scopeexit.h"
#include "filter/chi2.h"
#include "model/coremodels.h"
#include "model/messagetypes.h"
#include "persistence/nullencoder.h"

#include <QDateTime>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>
#include <tuple>
#include <unordered_map>

namespace {

// Threshold for renormalise: a product that falls below it is rescaled to a mantissa in [1, 10).
constexpr double kUnderflow = 1e-50;
// Adds one clue as the token and its rounded percentage to a newline-separated list. For example,
// a probability of 0.873 gives the token followed by 87.
void appendLine(std::string& list, const std::string& token, double probability) {
    if (!list.empty())
        list += '\n';
    list += token + " " + std::to_string(std::llround(probability * 100));
}

// Keeps the running product above the underflow line by moving its decimal exponent aside.
void renormalise(double& product, int& exponent) {
    if (product >= kUnderflow)
        return;
    double mantissa = 0;
    int shift = 0;
    // For example, 3.2e-51 splits into mantissa 3.2 and shift -51, so the product becomes 3.2 and
    // the exponent drops by 51. The true product is always product · 10^exponent.
    ClassifierModel::frexp(product, mantissa, shift);
    product = mantissa;
    exponent += shift;
}

// The combined probability of n clues from the logarithms of the two products.
double combined(double spamLog, double hamLog, int n, bool logarithmicTails) {
    // With no clues used, neither side has evidence, and the result is the neutral 0.5.
    if (n == 0)
        return 0.5;
    // Each tail is Q(-2 ln product, 2n). With logarithmicTails the log-domain sum is
    // exponentiated, which keeps an answer where chi2Q underflows to 0.
    const auto tail = [&](double productLog) {
        return logarithmicTails ? std::exp(Chi2::logChi2Q(-2.0 * productLog, 2 * n))
                                : Chi2::chi2Q(-2.0 * productLog, 2 * n);
    };
    const double s = 1.0 - tail(spamLog);
    const double h = 1.0 - tail(hamLog);
    // For example, one clue with p = 0.99 gives spamLog = ln 0.01 and s ≈ 0.944, and hamLog = ln
    // 0.99 and h ≈ 0.00005, so the result is (0.944 − 0.00005 + 1) / 2 ≈ 0.972. Equal s and h give
    // 0.5.
    return (s - h + 1.0) / 2.0;
}

} // namespace

// Opens the model on the database before returning it, then runs the optional start-up check.
std::shared_ptr<ClassifierModel> ClassifierModel::create(const OVDatabasePtr& database,
                                                         bool checkDatabase) {
    auto model = std::make_shared<ClassifierModel>(CreateKey{});
    model->open(database);
    if (checkDatabase)
        model->checkDatabase();
    return model;
}

// A decimal split, not a binary one: x = mantissa · 10^exponent with |mantissa| in [1, 10). Zero,
// infinities and NaN come back unchanged with exponent 0.
void ClassifierModel::frexp(double x, double& mantissa, int& exponent) {
    mantissa = x;
    exponent = 0;
    if (x == 0 || !std::isfinite(x))
        return;
    exponent = static_cast<int>(std::floor(std::log10(std::abs(x))));
    mantissa = x / std::pow(10.0, exponent);
    // log10 may land one off at an exact power of ten.
    if (std::abs(mantissa) >= 10) {
        mantissa /= 10;
        ++exponent;
    } else if (std::abs(mantissa) < 1) {
        mantissa *= 10;
        --exponent;
    }
}

// Reads the BayesianAllClues setting. 1 selects every clue and 2 selects every clue smoothed. A
// null value, any other number or no settings model gives the default selection.
ClueSelection ClueSelection::fromSettings() {
    const SettingsDBModelPtr settings = CoreModels::SettingsModel();
    const OVVariant value =
        settings ? settings->value(SettingsKeys::BayesianAllClues) : OVVariant();
    switch (value.isNull() ? 0 : value.toInt64()) {
    case 1:
        return everyClue();
    case 2:
        return everyClueSmoothed();
    default:
        return {};
    }
}

// Raising the limit to the largest int lets the loop in score end only when the clues run out.
ClueSelection ClueSelection::everyClue() {
    ClueSelection selection;
    selection.maximumClues = std::numeric_limits<int>::max();
    return selection;
}

// Builds on everyClue, adding strong smoothing, the dropping of layout counts and the logarithmic
// tails.
ClueSelection ClueSelection::everyClueSmoothed() {
    ClueSelection selection = everyClue();
    selection.smoothing.strength = kStrongSmoothing;
    selection.leaveOutCounts = true;
    selection.logarithmicTails = true;
    return selection;
}

// The match is on the prefix, so every value of a listed count is left out. For example, any token
// beginning with "url count: " matches.
bool ClueSelection::isLayoutCount(std::string_view token) {
    static constexpr std::string_view kCounts[] = {
        "html imgs: ", "html links: ", "html linked imgs: ", "special: html comments: ",
        "url count: "};
    return std::any_of(std::begin(kCounts), std::end(kCounts),
                       [&](std::string_view prefix) { return token.starts_with(prefix); });
}

// Reads the selection from the settings at each call, so a changed setting applies to the next
// score.
BayesianScore ClassifierModel::score(BayesianMessageState& message) {
    return score(message, ClueSelection::fromSettings());
}

BayesianScore ClassifierModel::score(BayesianMessageState& message,
                                     const ClueSelection& selection) {
    // The corpus sizes are read once, so every clue's probability uses the same counts.
    const std::int64_t hams = nham();
    const std::int64_t spams = nspam();
    BayesianScore result;
    double spamProduct = 1;
    double hamProduct = 1;
    int spamExponent = 0;
    int hamExponent = 0;
    for (const ClassifierDataRecordPtr& clue : message.clues()) {
        // Once the limit is reached the remaining clues are ignored, so the order that clues()
        // gives decides which are used.
        if (result.cluesUsed == selection.maximumClues)
            break;
        // A skipped layout count neither counts toward the limit nor enters the products.
        if (selection.leaveOutCounts && ClueSelection::isLayoutCount(clue->token()))
            continue;
        const double p = clue->probability(hams, spams, selection.smoothing);
        // Only clues among the first kListedClues used are listed, and neutral 0.5 ones never are.
        // Above 0.5 goes to the spam list, below to the good list.
        if (result.cluesUsed < kListedClues && p != 0.5)
            appendLine(p > 0.5 ? result.spamTokens : result.goodTokens, clue->token(), p);
        // spamProduct collects (1 − p) and hamProduct collects p. Both are renormalised after each
        // factor, so a long run of clues does not underflow to 0.
        spamProduct *= 1 - p;
        hamProduct *= p;
        renormalise(spamProduct, spamExponent);
        renormalise(hamProduct, hamExponent);
        ++result.cluesUsed;
    }
    const double ln10 = std::log(10.0);
    // Each logarithm adds back the exponent that renormalise moved out: ln(product · 10^exponent)
    // = ln product + exponent · ln 10.
    result.probability = combined(std::log(spamProduct) + spamExponent * ln10,
                                  std::log(hamProduct) + hamExponent * ln10, result.cluesUsed,
                                  selection.logarithmicTails);
    // The percentage is rounded and clamped to 1..99 even for a probability of 0 or 1. For
    // example, 0.972 gives 97 and 0.003 gives 1.
    result.score =
        static_cast<int>(std::clamp<long long>(std::llround(result.probability * 100), 1, 99));
    return result;
}

// Scores the message, stores the probability in the Bayesian state, adds a result carrying the
// score, and hands over the clue lists. Failures are logged rather than thrown.
void ClassifierModel::chi2_spamprob(FilterableItem& item, BayesianItem& bayesian) {
    try {
        BayesianScore verdict = score(bayesian.bayesianState());
        bayesian.bayesianState().setProbability(verdict.probability);
        item.addResult(FilterResult(kResultName, {}, -1, verdict.score,
                                    "Spam Score: " + std::to_string(verdict.score)));
        bayesian.setClueTexts(std::move(verdict.goodTokens), std::move(verdict.spamTokens));
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierModel.chi2_spamprob", true);
    }
}

// Looks up, at each call, the model registered globally under kModelName.
std::shared_ptr<ClassifierModel> ClassifierModel::registered() {
    return OVModelGlobals::model<ClassifierModel>(kModelName);
}

// With a batch already open, the step joins it, and that batch's holder writes and confirms it.
// Otherwise, a transaction already open on this thread is refused, because a one-off batch commits
// by itself and commit would refuse it too. Failing both, the step goes into a one-off batch that
// is committed at once.
template <typename Step> void ClassifierModel::train(Step&& step) {
    if (myBatch) {
        step(*myBatch);
        return;
    }
    if (database()->inTransactionOnThisThread())
        throw PreconditionException("Training inside a transaction of the Bayesian database "
                                    "needs a training batch that its holder confirms");
    ClassifierTrainingBatch single(*this);
    step(single);
    // One attempt: a token that it cannot write is logged and dropped, as it always was.
    const OVScopeExit drop([&single] { single.discard(); });
    single.commit();
}

// Errors are logged, not thrown, so a failed training leaves the message untrained and lets the
// caller go on.
void ClassifierModel::learn(BayesianMessageState& message, bool isSpam) {
    try {
        train([&](ClassifierTrainingBatch& batch) { batch.learn(message, isSpam); });
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierModel.learn", false);
    }
}

void ClassifierModel::unlearn(BayesianItem& item, bool isSpam) {
    try {
        const int status = item.messageStatus();
        std::optional<bool> wasSpam;
        // A borderline status leaves wasSpam empty: the message was counted in neither class, so
        // only the new class gains.
        if (!MessageTypes::TypeIsBorderline(status))
            wasSpam = MessageTypes::TypeIsSpam(status);
        // An empty wasSpam never equals a bool, so borderline messages always go on. A message
        // already in the requested class needs no change.
        if (wasSpam == isSpam)
            return;
        std::int64_t hams = nham();
        std::int64_t spams = nspam();
        // The old class loses one message, never going below 0, and the new class gains one.
        if (wasSpam)
            *wasSpam ? spams = std::max<std::int64_t>(spams - 1, 0)
                     : hams = std::max<std::int64_t>(hams - 1, 0);
        isSpam ? ++spams : ++hams;
        // For example, spam corrected to ham gives spams − 1, hams + 1, spamDelta −1 and hamDelta
        // +1. Borderline corrected to spam gives spams + 1, spamDelta +1 and hamDelta 0.
        const std::int64_t spamDelta = isSpam ? 1 : (wasSpam == true ? -1 : 0);
        const std::int64_t hamDelta = isSpam ? (wasSpam == false ? -1 : 0) : 1;
        // Save mode 2 holds during the training. The scope exit restores mode 1 and clears the
        // modified flag whether training returns or throws.
        setSavemode(2);
        const OVScopeExit restore([this] {
            setModified(false);
            setSavemode(1);
        });
        train([&](ClassifierTrainingBatch& batch) {
            // The corrected corpus counts go through the batch, so a batch that is not confirmed
            // puts back the counts from before the correction.
            batch.setCorpusCounts(hams, spams);
            batch.correct(item.bayesianState(), spamDelta, hamDelta);
        });
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierModel.unlearn", true);
    }
}

// ClassifierTrainingBatch

// The SQL text of each lastseen value, made once: the values of one commit are a few seconds,
// and formatting a local time is slow.
class SqlDates {
public:
    // try_emplace adds an empty text only for a second not seen before, which is then formatted;
    // later requests for that second return the stored text.
    const std::string& text(std::int64_t seconds) {
        auto [at, added] = myTexts.try_emplace(seconds);
        if (added)
            at->second = OVDate(QDateTime::fromSecsSinceEpoch(seconds)).sqlDateTime();
        return at->second;
    }

private:
    std::unordered_map<std::int64_t, std::string> myTexts;
};

namespace {

// Whether the engine's transaction is still open after a statement failed: some errors (a
// full disk, a trigger's RAISE(ROLLBACK)) end it, and every statement after them would commit
// on its own. BEGIN is refused exactly when a transaction is open.
bool transactionSurvived(OVDatabase& database) {
    try {
        database.execute({"BEGIN", {}});
    } catch (const OVDatabaseException&) {
        return true;
    }
    database.execute({"ROLLBACK", {}}); // ends the probe's own transaction
    return false;
}

} // namespace

// A model has at most one batch. The batch registers itself as myBatch, which train relies on, and
// the constructor throws if one is set already.
ClassifierTrainingBatch::ClassifierTrainingBatch(ClassifierModel& model) : myModel(model) {
    if (model.myBatch)
        throw PreconditionException("The classifier model has a training batch already");
    model.myBatch = this;
}

// A batch not yet written is committed here, unless this thread's transaction belongs to a holder
// who must write it. A commit error is logged.
ClassifierTrainingBatch::~ClassifierTrainingBatch() {
    if (!myWritten && !myModel.database()->inTransactionOnThisThread()) {
        try {
            commit();
        } catch (...) {
            OVLog::process(std::current_exception(), "ClassifierTrainingBatch", false);
        }
    }
    // Anything still pending, or a corpus change not confirmed, is reset in memory so the cached
    // records match the table again. The logged number is 0 when only the corpus counts were left.
    if (!myPending.empty() || myCorpusChanged) {
        OVLog::AddLogEntry("Bayesian training: " + std::to_string(myPending.size()) +
                           " tokens could not be written and were not learnt.");
        discard();
    }
    // Unregisters last, after discard has finished using the model.
    myModel.myBatch = nullptr;
}

void ClassifierTrainingBatch::learn(BayesianMessageState& message, bool isSpam) {
    // Adds one message to the chosen class on top of the counts the model holds, so several learns
    // in one batch add up.
    setCorpusCounts(myModel.nham() + (isSpam ? 0 : 1), myModel.nspam() + (isSpam ? 1 : 0));
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    const auto changes = static_cast<std::uint8_t>(
        (isSpam ? ClassifierDataRecord::SpamChanged : ClassifierDataRecord::HamChanged) |
        ClassifierDataRecord::SeenChanged);
    // Every clue of the message gains one in its class and gets the current time as lastseen.
    for (const ClassifierDataRecordPtr& clue : message.unsortedClues())
        count(clue, isSpam ? 1 : 0, isSpam ? 0 : 1, changes, now);
}

void ClassifierTrainingBatch::correct(BayesianMessageState& message, std::int64_t spamDelta,
                                      std::int64_t hamDelta) {
    // A correction leaves lastseen as it was.
    const auto changes = static_cast<std::uint8_t>(ClassifierDataRecord::SpamChanged |
                                                   ClassifierDataRecord::HamChanged);
    // kDateInRow tells count to keep the lastseen the record already has.
    for (const ClassifierDataRecordPtr& clue : message.unsortedClues())
        count(clue, spamDelta, hamDelta, changes, ClassifierDataRecord::kDateInRow);
}

void ClassifierTrainingBatch::count(const ClassifierDataRecordPtr& clue, std::int64_t spamDelta,
                                    std::int64_t hamDelta, std::uint8_t changes,
                                    std::int64_t seen) {
    // Working on the cached record keeps one in-memory record per token, so a token found in
    // several messages of the batch gathers all its changes in one place.
    const ClassifierDataRecordPtr record = clue->isCached() ? clue : myModel.cacheRecord(clue);
    // Only the first change in this batch takes a snapshot. For example, a token with spamcount 3
    // learnt as spam twice keeps storedSpam 3 and reaches 5, and the write adds 2.
    if (record->pendingChanges() == 0)
        myPending.push_back(
            {record, record->spamcount(), record->hamcount(), record->lastseenSeconds()});
    // A count never goes below 0: a token that the old class had not counted (the message was
    // tokenized differently then, or its training failed) has nothing to give back.
    record->setSpamcount(std::max<std::int64_t>(record->spamcount() + spamDelta, 0));
    record->setHamcount(std::max<std::int64_t>(record->hamcount() + hamDelta, 0));
    if (seen != ClassifierDataRecord::kDateInRow)
        record->setLastseenSeconds(seen);
    // The change bits tell the write which columns to touch; SeenChanged decides whether increment
    // sends lastseen.
    record->addPendingChanges(changes);
}

// The counts from before the first change are kept once, so confirm can add the whole difference
// and discard can restore them. The new counts are held in the model meanwhile.
void ClassifierTrainingBatch::setCorpusCounts(std::int64_t nham, std::int64_t nspam) {
    if (!myCorpusChanged) {
        myStoredNham = myModel.nham();
        myStoredNspam = myModel.nspam();
        myCorpusChanged = true;
    }
    myModel.holdCorpusCounts(nham, nspam);
}

// Writes in the batch's own transaction, commits, then confirms. On any failure every token is
// marked unwritten before the error goes on, so nothing from the rolled-back transaction reaches
// the records.
void ClassifierTrainingBatch::commit() {
    OVDatabase& database = *myModel.database();
    if (database.inTransactionOnThisThread())
        throw PreconditionException("A training batch inside a transaction that its holder "
                                    "keeps is written and confirmed by the holder");
    try {
        OVTransaction transaction(database);
        write();
        transaction.commit();
    } catch (...) {
        notCommitted();
        throw;
    }
    confirm();
}

// Also clears myWritten, so confirm refuses until a new write succeeds.
void ClassifierTrainingBatch::notCommitted() noexcept {
    for (Pending& pending : myPending)
        pending.written = false;
    myWritten = false;
}

void ClassifierTrainingBatch::sortPending() {
    // Known rows by id, then new ones by token: the pages of the table and of its token index
    // are visited in order. The keys are read once, not in every comparison; no two are equal,
    // so the order is the same whatever the sort.
    struct Key {
        bool fresh;
        std::int64_t id;
        std::string_view token;
        std::size_t at;
    };
    std::vector<Key> keys;
    keys.reserve(myPending.size());
    for (std::size_t i = 0; i < myPending.size(); ++i) {
        ClassifierDataRecord& record = *myPending[i].record;
        const bool fresh = !record.exists();
        // Rows not yet in the table carry id 0 and sort after known rows, since false sorts before
        // true, and are ordered among themselves by token. at remembers the entry's place in
        // myPending.
        keys.push_back({fresh, fresh ? 0 : record.id(), record.token(), i});
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return std::tie(a.fresh, a.id, a.token) < std::tie(b.fresh, b.id, b.token);
    });
    std::vector<Pending> sorted;
    sorted.reserve(myPending.size());
    for (const Key& key : keys)
        sorted.push_back(std::move(myPending[key.at]));
    myPending = std::move(sorted);
}

// myWritten is set only when writeTokens finished without an exception. A Failed increment that
// the transaction survived does not throw.
void ClassifierTrainingBatch::write() {
    try {
        writeTokens();
    } catch (...) {
        notCommitted();
        throw;
    }
    myWritten = true;
}

void ClassifierTrainingBatch::writeTokens() {
    // An empty batch writes nothing and opens no transaction.
    if (myPending.empty())
        return;
    sortPending();
    OVDatabase& database = *myModel.database();
    SqlDates dates;
    OVTransaction transaction(database);
    // Known rows first; a token whose row is gone (another program pruned it) is inserted
    // again with the new ones.
    std::vector<Pending*> inserts;
    for (Pending& pending : myPending) {
        // The flag is reset first, so only rows written in this pass are confirmed.
        pending.written = false;
        // A Failed increment is neither written nor inserted, so it remains pending after confirm.
        if (!pending.record->exists() ||
            increment(database, pending, dates, true) == Increment::NoRow)
            inserts.push_back(&pending);
    }
    insertTokens(database, inserts, dates);
    transaction.commit();
}

// A lastseen of kDateInRow, as corrections leave it, has no time of its own, so a row written for
// it gets the current time.
const std::string& ClassifierTrainingBatch::seenText(const Pending& pending, SqlDates& dates) {
    const std::int64_t seconds = pending.record->lastseenSeconds();
    return dates.text(
        seconds == ClassifierDataRecord::kDateInRow ? QDateTime::currentSecsSinceEpoch() : seconds);
}

// Sends the record's counts minus the stored snapshot, so the row gains only this batch's change.
// The values are the spam and ham deltas, lastseen when SeenChanged is set, the id when matching
// by id, then the encoded token.
ClassifierTrainingBatch::Increment ClassifierTrainingBatch::increment(OVDatabase& database,
                                                                      Pending& pending,
                                                                      SqlDates& dates, bool byId) {
    ClassifierDataRecord& record = *pending.record;
    const bool withSeen = (record.pendingChanges() & ClassifierDataRecord::SeenChanged) != 0;
    std::vector<OVVariant> values{record.spamcount() - pending.storedSpam,
                                  record.hamcount() - pending.storedHam};
    if (withSeen)
        values.emplace_back(seenText(pending, dates));
    if (byId)
        values.emplace_back(record.id());
    values.emplace_back(OVNullEncoder::nullEncode(record.token()));
    try {
        const OVRecordSet row = database.select(
            {ClassifierDataTable::incrementStatement(withSeen, byId), std::move(values)});
        // No row came back: the id or token no longer matches a row.
        if (row.eof())
            return Increment::NoRow;
        // The row's values after the increment are kept for confirm, so the cache ends up with the
        // table's counts, including changes made by others.
        pending.rowId = row.field("id").toInt64();
        pending.rowSpam = row.field("spamcount").toInt64();
        pending.rowHam = row.field("hamcount").toInt64();
        pending.written = true;
        return Increment::Written;
    } catch (const OVDatabaseException& error) {
        // A statement error returns Failed only while the transaction is still open; otherwise
        // failed throws.
        failed(database, error.what());
        return Increment::Failed;
    }
}

void ClassifierTrainingBatch::failed(OVDatabase& database, const std::string& error) {
    OVLog::AddDebugEntry("Trouble updating Bayesian table. " + error);
    if (!transactionSurvived(database))
        throw OVDatabaseException(error);
}

void ClassifierTrainingBatch::insertTokens(OVDatabase& database,
                                           const std::vector<Pending*>& inserts, SqlDates& dates) {
    // One statement text for every row, each given the next id as the engine would choose it
    // (the transaction keeps other writers out meanwhile).
    std::int64_t lastId = myModel.table()->largestId();
    std::size_t next = 0;
    std::size_t running = 0;
    const auto values = [&](std::vector<OVVariant>& out) {
        // Returning false signals that every entry has been handed out.
        if (next == inserts.size())
            return false;
        // running marks the entry whose statement is being executed, so refuse can find it.
        running = next++;
        Pending& pending = *inserts[running];
        ClassifierDataRecord& record = *pending.record;
        // For example, with largestId 120, three inserts get ids 121, 122 and 123.
        pending.rowId = ++lastId;
        // A new row starts from this batch's change and never goes below 0. For example, spamcount
        // 4 over stored 3 inserts 1, and a −1 correction inserts 0.
        pending.rowSpam = std::max<std::int64_t>(record.spamcount() - pending.storedSpam, 0);
        pending.rowHam = std::max<std::int64_t>(record.hamcount() - pending.storedHam, 0);
        pending.written = true;
        out.emplace_back(pending.rowId);
        out.emplace_back(OVNullEncoder::nullEncode(record.token()));
        out.emplace_back(pending.rowSpam);
        out.emplace_back(pending.rowHam);
        out.emplace_back(seenText(pending, dates));
        return true;
    };
    // An insert fails when another program has inserted the token meanwhile: the increments
    // then go to that row, once the engine takes statements of ours again.
    std::vector<std::pair<Pending*, std::string>> refused;
    const auto refuse = [&](const OVDatabaseException& error) {
        inserts[running]->written = false;
        refused.emplace_back(inserts[running], error.what());
        return false;
    };
    // executeEach is called again until every entry has been handed out; refused entries are
    // retried between calls.
    while (next < inserts.size()) {
        database.executeEach(ClassifierDataTable::insertStatement(), values, refuse);
        // If the refusal also ended the transaction, later statements would commit alone, so the
        // batch stops with the last refusal's error.
        if (!refused.empty() && !transactionSurvived(database))
            throw OVDatabaseException(refused.back().second);
        for (const auto& [pending, error] : refused) {
            // A refused token that is still not found by token is logged, and ends the batch if
            // the transaction is gone.
            if (increment(database, *pending, dates, false) == Increment::NoRow)
                failed(database, error);
        }
        refused.clear();
    }
}

// Resetting the flag first makes a second confirm throw until another write succeeds.
void ClassifierTrainingBatch::confirm() {
    if (!myWritten)
        throw PreconditionException("A training batch confirms what it wrote");
    myWritten = false;
    confirmTokens();
    confirmCorpusCounts();
}

void ClassifierTrainingBatch::confirmTokens() {
    std::vector<Pending> left;
    for (Pending& pending : myPending) {
        if (!pending.written) {
            left.push_back(std::move(pending));
            continue;
        }
        ClassifierDataRecord& record = *pending.record;
        // The record takes the row's values from the statement, then the row id. Entries not
        // written stay pending for a later commit or discard.
        record.assignCounts(pending.rowSpam, pending.rowHam);
        record.markWritten(pending.rowId);
    }
    myPending = std::move(left);
}

void ClassifierTrainingBatch::confirmCorpusCounts() {
    if (!myCorpusChanged)
        return;
    try {
        // For example, stored nham 40 and held 41 add 1 ham and 0 spams. A failure leaves
        // myCorpusChanged set, so the destructor's discard restores the stored counts.
        myModel.addToCorpusCounts(myModel.nham() - myStoredNham, myModel.nspam() - myStoredNspam);
        myCorpusChanged = false;
    } catch (...) {
        OVLog::process(std::current_exception(), "ClassifierTrainingBatch.confirm", false);
    }
}

// Puts each pending record back to its snapshot and clears its change bits. Records that never had
// a row leave the cache, and the held corpus counts return to the stored ones.
void ClassifierTrainingBatch::discard() noexcept {
    for (const Pending& pending : myPending) {
        ClassifierDataRecord& record = *pending.record;
        record.assignCounts(pending.storedSpam, pending.storedHam);
        record.setLastseenSeconds(pending.storedSeen);
        record.clearPendingChanges();
        if (!record.exists())
            myModel.uncacheRecord(pending.record);
    }
    myPending.clear();
    myWritten = false;
    if (myCorpusChanged)
        myModel.holdCorpusCounts(myStoredNham, myStoredNspam);
    myCorpusChanged = false;
}
