/*
 * Implements IProgressAlert as TIProgressAlert, where a TProgressModel holds the phases and the
 * progress. A view exists only between a successful Display and the next Dismiss, and it mirrors
 * the model. Each setter updates the model first and then forwards the result to the view if there
 * is one. The view factory and the icon finder are process-wide atomics, set by the install
 * functions and read when Display runs.
 */
#include "crashreport/delivery/progress/progress_alert.h"

#include <atomic>

namespace txdv::vel {
namespace {

// nullptr until a factory is installed, and Display returns false while it stays so.
std::atomic<TProgressAlertViewFactory> ViewFactory{nullptr};
std::atomic<TBitmapResourceFinder> ResourceFinder{nullptr};

constexpr int IconSize = 32;

class TIProgressAlert final : public IProgressAlert {
public:
    TIProgressAlert(WideString title, TModuleHandle iconModule, WideString iconName)
        : TitleText(std::move(title)), IconModule(iconModule), IconName(std::move(iconName)) {}

    WideString Title() const override { return TitleText; }
    void SetTitle(const WideString& title) override {
        TitleText = title;
        if (View) View->SetTitle(title);
    }

    int Progress() const override { return Model.Progress(); }
    void SetProgress(int value) override {
        Model.SetProgress(value);
        // The view gets the overall bar position, not the raw progress within the phase.
        if (View) View->SetBarPosition(Model.BarPosition());
    }

    void AddPhase(const WideString& text, std::uint64_t weight) override {
        Model.AddPhase(text, weight);
        // Only the first phase changes the label, because adding later phases leaves the current
        // phase's text as it was.
        if (Model.Phases().size() == 1 && View) View->SetLabel(Model.LabelText());
    }

    void ClearPhases() override { Model.ClearPhases(); }

    void NextPhase() override { SetCurrentPhase(Model.CurrentPhase() + 1); }
    int CurrentPhase() const override { return Model.CurrentPhase(); }
    void SetCurrentPhase(int index) override {
        // A rejected index (the current one, a negative one or one past the count) leaves the view
        // untouched.
        if (!Model.SetCurrentPhase(index) || !View) return;
        View->SetLabel(Model.LabelText());
        View->SetBarPosition(Model.BarPosition());
    }

    void PumpMessages() override {
        if (View) View->Pump();
    }

    bool Display(TWindowHandle parent, bool activate) override {
        // Already displayed: the existing window is kept and nothing changes.
        if (View) return false;
        const TProgressAlertViewFactory factory = ViewFactory.load();
        if (factory == nullptr) return false;
        std::unique_ptr<IProgressAlertView> view = factory();
        if (!view) return false;
        if (Model.Phases().empty()) Model.AddPhase(DefaultAlertPhase, 1000);
        TProgressAlertShow show;
        show.Title = TitleText;
        show.LabelTexts = Model.RemainingTexts();
        show.Label = Model.LabelText();
        show.BarPosition = Model.BarPosition();
        show.Parent = parent;
        show.Activate = activate;
        if (const TBitmapResourceFinder finder = ResourceFinder.load(); finder != nullptr && !IconName.empty()) {
            std::vector<std::uint8_t> blob = finder(IconModule, IconName);
            // Only a real 32x32 alert icon counts: any other blob leaves the window without one.
            if (IsAlphaIconBlob(blob, IconSize)) show.Icon = std::move(blob);
        }
        // View is stored only after Show succeeds, so a failed Display leaves the alert without a
        // window, and Display can be called again.
        if (!view->Show(show)) return false;
        View = std::move(view);
        return true;
    }

    // Destroying the view closes the window; the model keeps its phases and progress for a later
    // Display.
    void Dismiss() override { View.reset(); }

private:
    WideString TitleText;
    TModuleHandle IconModule;
    WideString IconName;
    TProgressModel Model;
    std::unique_ptr<IProgressAlertView> View;
};

} // namespace

void SetProgressAlertViewFactory(TProgressAlertViewFactory factory) { ViewFactory.store(factory); }

void SetBitmapResourceFinder(TBitmapResourceFinder finder) { ResourceFinder.store(finder); }

ProgressAlertPtr CreateProgressAlert(const WideString& title, TModuleHandle iconModule, const WideString& iconName) {
    return std::make_shared<TIProgressAlert>(title, iconModule, iconName);
}

} // namespace txdv::vel
