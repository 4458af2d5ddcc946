// Painting the visible entries of the main window's texture list for a dictionary of 2048
// textures of 256x256: the first paint (every visible thumbnail rendered), a repaint (thumbnails
// from the cache), and scrolling a page at a time through the whole list.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QPainter>

#include "editor/core/window/editor_state.h"
#include "editor/gui/txd_list_view.h"

namespace {

using namespace txdv::editor;

constexpr int TextureCount = MaxImages;
constexpr int Side = 256;

struct ListFixture {
    EditorState state;
    TxdListModel model{state};
    TxdListDelegate delegate{state};
    QListView view;
    QImage target;

    ListFixture() {
        std::mt19937 rng(7);
        for (int i = 0; i < TextureCount; ++i) {
            auto t = std::make_unique<Ttxdimagepack>();
            t->Name = "texture" + std::to_string(i);
            t->HasAlpha = static_cast<std::uint8_t>(i % 3 == 0);
            t->AlphaName = t->Name + "a";
            t->Picture.Reset(Side, Side, PixelFormat::Bit32);
            for (std::size_t b = 0; b < t->Picture.DataSize(); b += 4) {
                const auto v = rng();
                std::memcpy(t->Picture.Data() + b, &v, 4);
            }
            state.Images[i] = std::move(t);
        }
        state.ImageCount = TextureCount;
        view.setModel(&model);
        view.setItemDelegate(&delegate);
        view.setUniformItemSizes(true);
        QFont font = view.font();
        font.setPixelSize(11);
        view.setFont(font);
        // The list as the main window shows it at its start size.
        view.resize(300, 400);
        view.show();
        QApplication::processEvents();
        target = QImage(view.viewport()->size(), QImage::Format_RGB32);
    }

    void Paint() {
        QPainter painter(&target);
        view.viewport()->render(&painter);
    }
};

ListFixture& Fixture() {
    static ListFixture fixture;
    return fixture;
}

// Argument: 1 for the large entries the program starts with (118 pixels), 0 for the small ones (48).
void UseEntrySize(ListFixture& f, const benchmark::State& s) {
    f.delegate.SetLargePreview(s.range(0) != 0);
    f.model.Reset();
    QApplication::processEvents();
}

void BM_FirstPaintOfVisibleEntries(benchmark::State& s) {
    ListFixture& f = Fixture();
    UseEntrySize(f, s);
    f.view.scrollToTop();
    for (auto _ : s) {
        f.delegate.Thumbnails().Clear();
        f.Paint();
    }
}
BENCHMARK(BM_FirstPaintOfVisibleEntries)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

void BM_RepaintOfVisibleEntries(benchmark::State& s) {
    ListFixture& f = Fixture();
    UseEntrySize(f, s);
    f.view.scrollToTop();
    f.Paint();
    const std::size_t renders = f.delegate.Thumbnails().Renders();
    for (auto _ : s) f.Paint();
    if (f.delegate.Thumbnails().Renders() != renders) s.SkipWithError("a repaint rendered thumbnails again");
}
BENCHMARK(BM_RepaintOfVisibleEntries)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

// One page down and a paint, over the whole list and back to the top: thumbnails of pages
// already seen come from the cache.
void BM_ScrollPageAndPaint(benchmark::State& s) {
    ListFixture& f = Fixture();
    UseEntrySize(f, s);
    f.delegate.Thumbnails().Clear();
    int row = 0;
    const int page = std::max(1, f.view.viewport()->height() / f.delegate.ItemHeight());
    for (auto _ : s) {
        row = (row + page) % TextureCount;
        f.view.scrollTo(f.model.index(row), QAbstractItemView::PositionAtTop);
        f.Paint();
    }
}
BENCHMARK(BM_ScrollPageAndPaint)->Arg(1)->Arg(0)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
