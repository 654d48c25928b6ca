// Micro-benchmarks of the pieces every search is made of, run once per
// memory of the library: parsing a stored payload, its model view, folding
// text for search, matching and scoring, and writing JSON replies.
//
// The payloads are built here, shaped like the companion app's (all payload
// keys, a note of about 220 words, tags, entities, attachments with internal
// keys), so the figures need no library file. Throughput is in payload or
// text bytes per second.
#include <benchmark/benchmark.h>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/ascii_skeleton.h"
#include "common/json_parse.h"
#include "common/json_writer.h"
#include "common/search_folding.h"
#include "common/text_locale.h"
#include "common/word_finder.h"
#include "store/model_view.h"
#include "store/search_query.h"

namespace {

namespace json = boost::json;

constexpr std::string_view kEnglishWords[] = {
    "the",     "time",    "meeting", "project", "notes",  "plan",     "idea",   "next",
    "today",   "email",   "check",   "list",    "book",   "remember", "family", "doctor",
    "budget",  "invoice", "coffee",  "lunch",   "trip",   "flight",   "hotel",  "garden",
    "kitchen", "report",  "client",  "draft",   "launch", "server",   "review", "weekend",
};
constexpr std::string_view kMixedWords[] = {
    "café",  "déjeuner", "réunion",   "équipe",  "Straße", "Frühstück", "Küche", "Übung",
    "καφές", "ταξίδι",   "συνάντηση", "βιβλίο",  "会議",   "旅行",      "料理",  "東京",
    "crème", "brûlée",   "Größe",     "μουσική", "été",    "naïve",     "Äpfel", "θάλασσα",
};

// Notes in the languages users write in, for folding: accented Latin of
// three kinds, Greek (tonos, dialytika, final sigma, capitals), Russian and
// Ukrainian (ё, й, ї), and Japanese, which is written without blanks.
constexpr std::string_view kFrenchWords[] = {
    "réunion", "équipe", "déjeuner", "café",      "être",   "très",     "à",       "où",
    "château", "forêt",  "hôpital",  "élève",     "garçon", "Noël",     "naïve",   "idée",
    "le",      "la",     "les",      "de",        "et",     "pour",     "avec",    "dans",
    "projet",  "demain", "semaine",  "prochaine", "Paris",  "Montréal", "facture", "client",
};
constexpr std::string_view kGermanWords[] = {
    "Straße",   "für",         "über",    "Größe", "Frühstück", "Küche",    "Übung",  "Äpfel",
    "schön",    "Besprechung", "morgen",  "Woche", "nächste",   "der",      "die",    "das",
    "und",      "mit",         "ist",     "nicht", "Büro",      "Rechnung", "Arzt",   "Termin",
    "Geschäft", "heißen",      "Mädchen", "Öl",    "München",   "Köln",     "Zürich", "wählen",
};
constexpr std::string_view kPolishWords[] = {
    "się",     "że",       "jest",     "nie",     "na",       "w",       "z",       "spotkanie",
    "jutro",   "Łódź",     "źródło",   "żółty",   "część",    "świat",   "książka", "rachunek",
    "tydzień", "następny", "praca",    "zadanie", "pamiętać", "środa",   "piątek",  "Kraków",
    "Gdańsk",  "ważne",    "dziękuję", "proszę",  "mąka",     "Wrocław", "zażółć",  "gęślą",
};
constexpr std::string_view kGreekWords[] = {
    "καφές",
    "ταξίδι",
    "συνάντηση",
    "βιβλίο",
    "μουσική",
    "θάλασσα",
    "Αθήνα",
    "Ελλάδα",
    "αύριο",
    "εβδομάδα",
    "επόμενη",
    "και",
    "το",
    "η",
    "ο",
    "στο",
    "για",
    "με",
    "είναι",
    "δεν",
    "γιατρός",
    "λογαριασμός",
    "ΣΗΜΕΙΩΣΕΙΣ",
    "ΠΡΟΣΟΧΗ",
    "Κρήτη",
    "ξενοδοχείο",
    "πτήση",
    "κουζίνα",
    "προϋπολογισμός",
    "αϊτός",
    "Μάιος",
    "ευχαριστώ",
};
constexpr std::string_view kCyrillicWords[] = {
    "встреча", "завтра",   "неделя",   "следующая",   "и",         "в",    "на",      "с",
    "не",      "это",      "проект",   "заметки",     "Москва",    "ещё",  "ёлка",    "счёт",
    "врач",    "кухня",    "книга",    "путешествие", "гостиница", "рейс", "бюджет",  "отчёт",
    "клиент",  "черновик", "выходные", "ВАЖНО",       "Київ",      "їжа",  "Україна", "дзвінок",
};
constexpr std::string_view kJapaneseWords[] = {
    "会議", "旅行",         "料理",       "東京",       "明日",   "来週",   "予定",       "です",
    "ます", "した",         "の",         "に",         "を",     "は",     "が",         "で",
    "と",   "プロジェクト", "メモ",       "レストラン", "ホテル", "飛行機", "予算",       "請求書",
    "確認", "ください",     "ありがとう", "ございます", "大阪",   "京都",   "じゃがいも", "ビール",
};

// A deterministic text of `count` words drawn from `words`, separated by
// `blank` and, every fourteenth word, by `stop`.
template <std::size_t N>
std::string text(const std::string_view (&words)[N], int count, std::uint32_t seed,
                 std::string_view blank = " ", std::string_view stop = ". ") {
  std::string out;
  std::uint32_t state = seed;
  for (int i = 0; i < count; ++i) {
    state = state * 1664525u + 1013904223u;
    if (i > 0) out += (i % 14 == 0) ? stop : blank;
    std::string_view word = words[(state >> 16) % N];
    out += word;
  }
  out += stop.substr(0, stop.size() - (stop.back() == ' ' ? 1 : 0));
  return out;
}

// A note of 220 words in one of the languages above; 0 is English and 1 a
// mixture of French, German, Greek and Japanese words.
std::string note(int language) {
  switch (language) {
    case 0:
      return text(kEnglishWords, 220, 11);
    case 1:
      return text(kMixedWords, 220, 11);
    case 2:
      return text(kFrenchWords, 220, 11);
    case 3:
      return text(kGermanWords, 220, 11);
    case 4:
      return text(kPolishWords, 220, 11);
    case 5:
      return text(kGreekWords, 220, 11);
    case 6:
      return text(kCyrillicWords, 220, 11);
    default:
      return text(kJapaneseWords, 220, 11, "", "。");
  }
}
constexpr const char* kLanguages[] = {"ASCII",  "non-ASCII", "French",   "German",
                                      "Polish", "Greek",     "Cyrillic", "Japanese"};

json::object attachment(int i) {
  return {
      {"id", "FD00A921-3A73-4FE6-BBE2-29051C921EA" + std::to_string(i)},
      {"filename", "Scan_" + std::to_string(i) + ".pdf"},
      {"uniformTypeIdentifier", "com.adobe.pdf"},
      {"extractedText", text(kEnglishWords, 30, 7u + static_cast<std::uint32_t>(i))},
      {"byteCount", 4726194 + i},
      {"createdAt", 540361628.452},
      {"localPath", "/var/mobile/Containers/Data/Application/Attachments/" + std::to_string(i)},
      {"thumbnailPath", "/var/mobile/Containers/Data/Application/Thumbnails/" + std::to_string(i)},
      {"sha256", "356f0c42ece79a77d3b67b84c3238256a2000dad79ce9397b96c5ed0951eee8d"},
  };
}

// A memory payload with every key the companion app writes.
json::object payload(bool mixed) {
  std::string note = mixed ? text(kMixedWords, 220, 11) : text(kEnglishWords, 220, 11);
  json::array entities;
  for (int i = 0; i < 3; ++i) {
    entities.push_back(
        json::object{{"id", "11903073-99D6-4BE2-9812-500A23D2C77" + std::to_string(i)},
                     {"name", i == 0 ? "Société Générale" : "Κρήτη"},
                     {"type", "organization"},
                     {"confidence", 0.53 + i / 10.0}});
  }
  json::array attachments;
  for (int i = 0; i < 2; ++i) attachments.push_back(attachment(i));
  return {
      {"id", "A4C40B1B-CC03-4A4F-AC2B-A32338CFD9C6"},
      {"title", mixed ? "Réunion équipe Küche" : "Plan the quarterly meeting"},
      {"summary", mixed ? text(kMixedWords, 20, 3) : text(kEnglishWords, 20, 3)},
      {"detailedDescription", text(kEnglishWords, 40, 5)},
      {"itemType", "document"},
      {"category", "Work"},
      {"sourceApp", "Files"},
      {"sourceDomain", nullptr},
      {"originalURL", nullptr},
      {"deepLink", "orvane://memory/A4C40B1B-CC03-4A4F-AC2B-A32338CFD9C6"},
      {"previewSymbol", "doc.text"},
      {"localImagePath", nullptr},
      {"cardImagePath", nullptr},
      {"focusRectX", nullptr},
      {"focusRectY", nullptr},
      {"focusRectW", nullptr},
      {"focusRectH", nullptr},
      {"originalAudioPath", nullptr},
      {"transcriptionText", nullptr},
      {"noteText", note},
      {"sourceText", nullptr},
      {"extractedText", text(kEnglishWords, 80, 13)},
      {"visualDescription", nullptr},
      {"placeDetails", nullptr},
      {"tags", json::array{"work", "project", "été", "料理"}},
      {"entities", entities},
      {"searchKeywords", json::array{"plan", "meeting", "budget"}},
      {"actionItems", json::array{json::object{{"id", "CD96D84F-0BB5-4E80-AE76-A122F1392D05"},
                                               {"title", "Send the draft"},
                                               {"isCompleted", false},
                                               {"dueDate", 540461628.0}}}},
      {"importantDates", nullptr},
      {"aiConfidenceScore", 0.963},
      {"extractionStatus", "completed"},
      {"aiRetryAfter", nullptr},
      {"isFavorite", false},
      {"isArchived", false},
      {"isLocked", false},
      {"listIDs", json::array{}},
      {"createdAt", 540361628.452},
      {"updatedAt", 540361628.452},
      {"savedAt", 540361628.452},
      {"lastOpenedAt", 547838470.484},
      {"noteMarkdown", nullptr},
      {"importProvenance", nullptr},
      {"attachments", attachments},
      {"sharedImportID", nullptr},
  };
}

std::string stored(const json::object& object) {
  return *orvane::json::write(object, orvane::json::Style::stored);
}

const orvane::text::SearchFolding& folding() {
  static const orvane::text::SearchFolding instance(orvane::text::TextLocale::root());
  return instance;
}

// `bytes` with its times written with 17 significant digits, as writers
// that print doubles with %.17g do: numbers whose shortest form is shorter,
// which the parser keeps as their own text.
std::string withLongTimes(std::string bytes) {
  const std::pair<std::string_view, std::string_view> times[] = {
      {"540361628.452", "540361628.45200002"},
      {"547838470.484", "547838470.48399997"},
      {"540461628", "540461628.00000000"},
  };
  for (const auto& [from, to] : times) {
    for (std::size_t at = bytes.find(from); at != std::string::npos;
         at = bytes.find(from, at + to.size())) {
      bytes.replace(at, from.size(), to);
    }
  }
  return bytes;
}

void BM_ParsePayload(benchmark::State& state) {
  const std::string written = stored(payload(state.range(0) == 1));
  const std::string bytes = state.range(0) == 2 ? withLongTimes(written) : written;
  for (auto _ : state) {
    auto document = orvane::json::parseDocument(bytes);
    benchmark::DoNotOptimize(document);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
  const char* labels[] = {"English", "mixed scripts", "English, 17-digit times"};
  state.SetLabel(labels[state.range(0)]);
}
BENCHMARK(BM_ParsePayload)->Arg(0)->Arg(1)->Arg(2);

void BM_ModelView(benchmark::State& state) {
  const json::object memory = payload(false);
  const std::size_t size = stored(memory).size();
  for (auto _ : state) {
    json::object model = orvane::store::modelView(memory);
    benchmark::DoNotOptimize(model);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}
BENCHMARK(BM_ModelView);

// Folding a note of 220 words: English (ASCII), the mixture, and one
// language each.
void BM_NormalizedForSearch(benchmark::State& state) {
  const auto language = static_cast<int>(state.range(0));
  const std::string input = note(language);
  for (auto _ : state) {
    std::string folded = folding().normalizedForSearch(input);
    benchmark::DoNotOptimize(folded);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input.size()));
  state.SetLabel(kLanguages[language]);
}
BENCHMARK(BM_NormalizedForSearch)->DenseRange(0, 7);

// The ASCII skeleton that search words of ASCII are looked for in.
void BM_AsciiSkeleton(benchmark::State& state) {
  const bool mixed = state.range(0) != 0;
  const std::string note = mixed ? text(kMixedWords, 220, 11) : text(kEnglishWords, 220, 11);
  const orvane::text::AsciiSkeleton asciiSkeleton(folding());
  std::string skeleton;
  for (auto _ : state) {
    skeleton.clear();
    asciiSkeleton.append(note, skeleton);
    benchmark::DoNotOptimize(skeleton);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * note.size()));
  state.SetLabel(mixed ? "non-ASCII" : "ASCII");
}
BENCHMARK(BM_AsciiSkeleton)->Arg(0)->Arg(1);

// Looking for a word in a folded note: one it does not hold, and a short
// one made of common letters.
void BM_WordFinder(benchmark::State& state) {
  const std::string note = folding().normalizedForSearch(text(kEnglishWords, 220, 11));
  const orvane::text::WordFinder finder(state.range(0) == 0 ? "zqxjvw" : "tax");
  for (auto _ : state) {
    bool found = finder.foundIn(note);
    benchmark::DoNotOptimize(found);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * note.size()));
  state.SetLabel(state.range(0) == 0 ? "\"zqxjvw\"" : "\"tax\"");
}
BENCHMARK(BM_WordFinder)->Arg(0)->Arg(1);

// Matching one memory: its strings are folded (or, for words of ASCII,
// reduced to their skeleton) and searched until every word is found.
void BM_SearchScore(benchmark::State& state) {
  static constexpr const char* kQueries[] = {"meeting", "quokka", "tax return", "café", ""};
  const json::object model = orvane::store::modelView(payload(state.range(1) != 0));
  const std::size_t size = stored(model).size();
  const char* query = kQueries[state.range(0)];
  orvane::store::SearchQuery search(folding(), query);
  for (auto _ : state) {
    auto score = search.score(model);
    benchmark::DoNotOptimize(score);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.SetLabel(std::string("\"") + query + "\"" + (state.range(1) != 0 ? " mixed" : " English"));
}
BENCHMARK(BM_SearchScore)->ArgsProduct({{0, 1, 2, 3, 4}, {0, 1}});

// Writing a search reply of 20 model views, as the wire and tool-result text.
void BM_Write(benchmark::State& state) {
  const auto style = state.range(0) == 0 ? orvane::json::Style::wire : orvane::json::Style::pretty;
  json::array results;
  for (int i = 0; i < 20; ++i) results.push_back(orvane::store::modelView(payload(i % 2 == 1)));
  std::size_t size = 0;
  for (auto _ : state) {
    auto written = orvane::json::write(results, style);
    size = written->size();
    benchmark::DoNotOptimize(written);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
  state.SetLabel(state.range(0) == 0 ? "wire" : "pretty");
}
BENCHMARK(BM_Write)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
