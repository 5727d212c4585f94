// Desktop layer: "Bayesian Maintenance", the one maintenance window of the classifier: pruning
// the token table, resetting it, and the 50 tokens that point most strongly to spam and to good
// mail. Pruning and resetting stop the agent first, so that one program alone uses the table,
// and start it again afterwards whatever happened. The database work runs on a worker thread
// behind a modal busy dialog; the token lists are read once per window. Main thread only.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QProgressDialog;
class QPushButton;
class QThread;
class QTreeWidget;

class BayesianWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr const char* kObjectName = "BayesianWin";

    struct Actions {
        // Ends the agent (waiting for it, killing it when it does not quit); raises OVException
        // when it cannot, or when the agent still runs afterwards.
        std::function<void()> stopAgent;
        // Starts the agent unless it runs; raises OVException when it cannot.
        std::function<void()> startAgent;
        // Shows the Bayesian page of the preferences.
        std::function<void()> showBayesian;
    };
    explicit BayesianWindow(Actions actions, QWidget* parent = nullptr);
    ~BayesianWindow() override;

    // Each asks first, as the buttons do.
    void prune();
    void reset();
    void showSignificantTokens();
    // Whether the worker runs.
    [[nodiscard]] bool busy() const;
    [[nodiscard]] bool tokensLoaded() const noexcept { return myTokensLoaded; }

private:
    struct Work;

    void build();
    [[nodiscard]] QTreeWidget* makeList(const char* name);
    // Stops the agent, runs the work on the worker and then the finish on this thread, and
    // starts the agent again; a failure anywhere is shown in a sheet.
    void withAgentStopped(const QString& busyText, std::function<void()> work,
                          std::function<void()> finish);
    void runOnWorker(const QString& busyText, std::shared_ptr<Work> work);
    void workEnded(const std::shared_ptr<Work>& work);
    void restartAgent();
    void showFailure(const QString& message);
    void loadTokens();
    void fillLists();

    Actions myActions;
    QPushButton* myShowTokens = nullptr;
    QLabel* myShowTokensText = nullptr;
    QLabel* myUntrained = nullptr;
    QWidget* myLists = nullptr;
    QTreeWidget* mySpamList = nullptr;
    QTreeWidget* myGoodList = nullptr;
    std::unique_ptr<QThread> myWorker;
    QProgressDialog* myBusy = nullptr;
    bool myTokensLoaded = false;
};
