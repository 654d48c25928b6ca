#!/usr/bin/env python3
"""Generates a realistic memory library for the benchmarks, always the same.

Writes three files for a library of N memories:

  --orvane-out     import lines for `orvane-library import`: N memory records
                   whose payloads carry all 44 keys the companion app writes,
                   one "categories" record and a few "list-..." records;
  --reference-out  the same notes as the knowledge-graph memory server
                   (@modelcontextprotocol/server-memory) stores them: one
                   entity a line, the title as its name and the note text and
                   the tags as its observations;
  --manifest       what the benchmark driver needs to know about the library:
                   the queries, an unlocked memory to read and one to edit.

Memory i depends only on the seed and i, so the library of 1,000 memories is
the first 1,000 memories of the library of 10,000, and every run produces the
same bytes. Only the Python standard library is used.
"""

import argparse
import json
import random
import sys
import uuid

# Seconds between 1970-01-01 and 2001-01-01, the epoch of payload times.
_REFERENCE_EPOCH_OFFSET = 978307200
# savedAt is spread over 2016-01-01 .. 2025-12-31 (in seconds since 2001).
_FIRST_SAVED_AT = 1451606400 - _REFERENCE_EPOCH_OFFSET
_LAST_SAVED_AT = 1767139200 - _REFERENCE_EPOCH_OFFSET

# The benchmark's queries. The generator plants the rare word, the phrase and
# the accented word at known rates; the common word is one of the most
# frequent words of the English vocabulary; nothing produces the no-match
# word.
QUERIES = {
    "common": "time",
    "rare": "quokka",
    "phrase": "tax return",
    "accented": "café",
    "nomatch": "zqxjvw",
    "empty": "",
}
# One memory in RARE_EVERY carries the rare word (memory RARE_OFFSET first).
RARE_EVERY = 2000
RARE_OFFSET = 17

CATEGORIES = [
    "Work", "Personal", "Recipes", "Travel", "Finance", "Health", "Reading",
    "Ideas", "Shopping", "Home", "Études", "Küche", "旅行", "Μουσική", "Other",
]
CATEGORY_WEIGHTS = [18, 14, 8, 8, 7, 6, 7, 9, 5, 6, 3, 3, 2, 2, 2]

LISTS = [
    "Groceries", "Reading list", "Gift ideas", "Weekend trips", "Taxes 2024",
    "Cours de cuisine", "Einkaufsliste", "読みたい本", "Ταξίδια", "Side projects",
]

# English words, most frequent first (weights follow Zipf's law).
ENGLISH = (
    "the to and of a in for is that on it with as was at be this have from "
    "time we will are by not or my you all about our but they one can more "
    "new what up so out if some when just there which also about like get "
    "year people would their make first into work day week back after two "
    "good need should over meeting project team call notes plan idea next "
    "today tomorrow morning evening email send check list book buy read "
    "write remember try find start finish review update share ask think "
    "know want look use home office family friend doctor appointment "
    "budget money bank account payment invoice receipt price cost order "
    "delivery package store market coffee lunch dinner breakfast recipe "
    "chicken pasta garlic onion tomato lemon butter sugar flour bake oven "
    "minutes hour weekend holiday trip flight hotel train ticket passport "
    "airport city beach mountain museum walk run gym workout sleep water "
    "garden plant flowers window door kitchen table chair lamp paint wall "
    "car insurance tax return form deadline report quarter numbers sales "
    "client customer contract proposal draft slides presentation design "
    "feedback launch release version bug fix server database backup phone "
    "laptop screen battery charger cable password login website article "
    "podcast episode movie series music song album concert festival gift "
    "birthday party wedding anniversary school class course lesson homework "
    "exam teacher student library chapter author quote page paper journal "
    "health medicine vitamins allergy dentist blood pressure stretch yoga "
    "running shoes jacket shirt size colour blue green red black white "
    "small large quick slow easy hard important urgent later soon maybe "
    "again always never often usually really still only very much many "
    "few every each other another same different own great little long "
    "short old young early late high low right left near far open close "
    "free busy ready done pending waiting started planned cancelled moved "
    "called texted paid booked saved noted asked answered fixed cleaned"
).split()

FRENCH = (
    "le la les de des et un une est en que pour dans sur avec pas plus "
    "café thé déjeuner dîner été hiver printemps automne réunion projet "
    "équipe idée première dernière très après déjà voilà français "
    "élève école bibliothèque crème brûlée pâtes fenêtre château forêt "
    "rendez-vous médecin pharmacie numéro réponse problème système "
    "santé qualité activité société congé anniversaire fête cadeau "
    "marché légumes fraîche pêche poisson fromage vin baguette boulangerie "
    "voyage hôtel gare billet plage montagne randonnée musée théâtre "
    "chanson peinture lumière cœur sœur frère mère père enfant maison "
    "jardin cuisine recette sucre farine beurre œufs lait four minutes "
    "demain aujourd'hui hier matin soir semaine mois année toujours jamais"
).split()

GERMAN = (
    "der die das und ist nicht mit auf für ein eine zu im den dem von "
    "Straße Größe schön müde Frühstück Mittagessen Abendessen Kaffee "
    "Küche Bäckerei Brötchen Käse Äpfel Gemüse Öl Zucker Mehl Butter "
    "Besprechung Projekt Mannschaft Termin Arzt Apotheke Übung Prüfung "
    "Schule Universität Bücherei Geschäft Büro Rechnung Steuer Erklärung "
    "Urlaub Reise Flughafen Zug Fahrkarte Hotel Strand Berge Wanderung "
    "Museum Konzert Geburtstag Geschenk Hochzeit Familie Freund Mädchen "
    "Jungen Häuser Gärten Blumen Fenster Türen Wände Farbe grün blau rot "
    "heute morgen gestern Woche Monat Jahr immer nie oft später früh "
    "wichtig dringend fertig erledigt geplant verschoben Grüße Tschüss"
).split()

GREEK = (
    "και το η ο να σε με για από στο στη της του των ένα μια είναι δεν "
    "καφές καφέ πρωινό μεσημεριανό βραδινό φαγητό σαλάτα ψωμί τυρί ελιές "
    "λάδι ντομάτα κρεμμύδι σκόρδο λεμόνι μέλι γιαούρτι ψάρι κρέας κρασί "
    "συνάντηση έργο ομάδα ιδέα σημείωση γιατρός φαρμακείο ραντεβού "
    "σχολείο πανεπιστήμιο βιβλίο βιβλιοθήκη μάθημα εξετάσεις δάσκαλος "
    "ταξίδι ξενοδοχείο αεροδρόμιο τρένο εισιτήριο θάλασσα παραλία βουνό "
    "μουσείο θέατρο μουσική τραγούδι συναυλία γενέθλια δώρο γάμος "
    "οικογένεια φίλος σπίτι κήπος λουλούδια παράθυρο πόρτα κουζίνα "
    "σήμερα αύριο χθες πρωί βράδυ εβδομάδα μήνας χρόνος πάντα ποτέ"
).split()

# Japanese has no blanks between words: sentences join words and particles.
JAPANESE = (
    "今日 明日 昨日 会議 仕事 予定 東京 京都 大阪 旅行 ホテル 新幹線 切符 "
    "空港 駅 コーヒー 喫茶店 朝ご飯 昼ご飯 晩ご飯 料理 レシピ 醤油 味噌 "
    "豆腐 お米 野菜 果物 買い物 スーパー 病院 歯医者 薬 学校 大学 図書館 "
    "本 勉強 試験 先生 友達 家族 誕生日 プレゼント 結婚式 音楽 映画 "
    "写真 公園 桜 紅葉 温泉 山 海 天気 雨 雪 週末 来週 毎日 大切 忘れない"
).split()
JAPANESE_PARTICLES = ["は", "が", "を", "に", "で", "と", "の", "も", "へ"]

TAGS = [
    "work", "personal", "todo", "idea", "recipe", "travel", "finance", "tax",
    "health", "reading", "shopping", "home", "family", "urgent", "later",
    "article", "podcast", "meeting", "project", "gift", "été", "café",
    "Küche", "Übung", "旅行", "料理", "φαγητό", "ταξίδι", "résumé", "naïve",
]

ENTITY_NAMES = [
    ("Marie Curie", "person"), ("Ada Lovelace", "person"),
    ("Jürgen Müller", "person"), ("Hélène Dubois", "person"),
    ("山田太郎", "person"), ("Γιώργος Παπαδόπουλος", "person"),
    ("Paris", "place"), ("München", "place"), ("Κρήτη", "place"),
    ("京都", "place"), ("Lisbon", "place"), ("Acme Corp", "organization"),
    ("Société Générale", "organization"), ("City Library", "organization"),
    ("Quarterly report", "event"), ("Team offsite", "event"),
]

ITEM_TYPES = ["note", "link", "screenshot", "photo", "voice", "document"]
ITEM_TYPE_WEIGHTS = [45, 20, 15, 10, 5, 5]
PREVIEW_SYMBOLS = {
    "note": "note.text", "link": "link", "screenshot": "camera.viewfinder",
    "photo": "photo", "voice": "waveform", "document": "doc.text",
}
SOURCE_APPS = {
    "note": "Orvane", "link": "Safari", "screenshot": "Photos",
    "photo": "Camera", "voice": "Voice Memos", "document": "Files",
}
DOMAINS = [
    "example.com", "news.example.org", "recipes.example.net",
    "docs.example.io", "blog.example.fr", "wiki.example.de",
]
UTIS = {
    "photo": ("public.heic", "heic"), "screenshot": ("public.png", "png"),
    "document": ("com.adobe.pdf", "pdf"), "voice": ("public.mpeg-4-audio", "m4a"),
    "note": ("public.plain-text", "txt"), "link": ("public.html", "html"),
}
PLACES = [
    ("Café de Flore", "Paris", "France", 48.854, 2.333),
    ("Englischer Garten", "München", "Deutschland", 48.164, 11.605),
    ("伏見稲荷大社", "京都", "日本", 34.967, 135.773),
    ("Ακρόπολη", "Αθήνα", "Ελλάδα", 37.971, 23.726),
    ("Golden Gate Park", "San Francisco", "United States", 37.769, -122.486),
    ("Hyde Park", "London", "United Kingdom", 51.507, -0.165),
]


def _zipf_cumulative(count):
    total = 0.0
    cumulative = []
    for rank in range(count):
        total += 1.0 / (rank + 2)
        cumulative.append(total)
    return cumulative


_CUMULATIVE = {
    "en": _zipf_cumulative(len(ENGLISH)),
    "fr": _zipf_cumulative(len(FRENCH)),
    "de": _zipf_cumulative(len(GERMAN)),
    "el": _zipf_cumulative(len(GREEK)),
    "ja": _zipf_cumulative(len(JAPANESE)),
}
_WORDS = {"en": ENGLISH, "fr": FRENCH, "de": GERMAN, "el": GREEK, "ja": JAPANESE}
LANGUAGES = ["en", "fr", "de", "ja", "el"]
LANGUAGE_WEIGHTS = [80, 5, 5, 5, 5]


def _words(rng, language, count):
    return rng.choices(_WORDS[language], cum_weights=_CUMULATIVE[language], k=count)


def _sentence_text(rng, language, words):
    """`words` as sentences of 6 to 18 words in the language's writing."""
    pieces = []
    i = 0
    while i < len(words):
        length = rng.randint(6, 18)
        chunk = words[i:i + length]
        i += length
        if language == "ja":
            joined = "".join(w + rng.choice(JAPANESE_PARTICLES) for w in chunk[:-1])
            pieces.append(joined + chunk[-1] + "。")
        else:
            sentence = " ".join(chunk)
            end = "." if language != "el" else rng.choice([".", ".", ";"])
            pieces.append(sentence[:1].upper() + sentence[1:] + end)
    separator = "" if language == "ja" else " "
    return separator.join(pieces)


def _text(rng, language, low, high):
    return _sentence_text(rng, language, _words(rng, language, rng.randint(low, high)))


def _note(rng, language, index):
    """A note of 50 to 400 words, in paragraphs, with the planted words."""
    count = rng.randint(50, 400)
    words = _words(rng, language, count)
    if index % RARE_EVERY == RARE_OFFSET:
        words[rng.randrange(count)] = "quokka"
    if rng.random() < 0.01:
        at = rng.randrange(count - 1)
        words[at:at + 2] = ["tax", "return"]
    if language == "fr" and rng.random() < 0.5 or rng.random() < 0.02:
        words[rng.randrange(count)] = rng.choice(["café", "Café", "CAFÉ", "cafe"])
    paragraphs = []
    i = 0
    while i < count:
        length = rng.randint(30, 120)
        paragraphs.append(_sentence_text(rng, language, words[i:i + length]))
        i += length
    return "\n\n".join(paragraphs)


def _title(rng, language):
    if language == "ja":
        return "".join(_words(rng, language, rng.randint(2, 4)))
    words = _words(rng, language, rng.randint(2, 7))
    title = " ".join(words)
    return title[:1].upper() + title[1:]


def _uuid(rng):
    return str(uuid.UUID(int=rng.getrandbits(128), version=4)).upper()


def _time_after(rng, start, most):
    # Full precision, as the app writes its times: json.dumps writes the
    # shortest digits that read back as the same double (often 16 or 17).
    return start + rng.random() * most


_CONTAINER = "/var/mobile/Containers/Data/Application"


def _attachment(rng, item_type, saved_at, language):
    uti, extension = UTIS[item_type]
    attachment_id = _uuid(rng)
    return {
        "id": attachment_id,
        "filename": f"{_title(rng, 'en').replace(' ', '_')}.{extension}",
        "uniformTypeIdentifier": uti,
        "extractedText": _text(rng, language, 10, 60) if rng.random() < 0.5 else None,
        "byteCount": rng.randint(2_000, 8_000_000),
        "createdAt": saved_at,
        "localPath": f"{_CONTAINER}/Attachments/{attachment_id}.{extension}",
        "thumbnailPath": f"{_CONTAINER}/Thumbnails/{attachment_id}.jpg",
        "sha256": "%064x" % rng.getrandbits(256),
    }


def memory_payload(seed, index, list_ids):
    """The payload of memory `index`: all 44 keys, in the app's order."""
    rng = random.Random(f"orvane-bench:{seed}:{index}")
    memory_id = _uuid(rng)
    language = rng.choices(LANGUAGES, weights=LANGUAGE_WEIGHTS)[0]
    item_type = rng.choices(ITEM_TYPES, weights=ITEM_TYPE_WEIGHTS)[0]
    saved_at = _time_after(rng, _FIRST_SAVED_AT, _LAST_SAVED_AT - _FIRST_SAVED_AT)
    visual = item_type in ("photo", "screenshot")
    domain = rng.choice(DOMAINS) if item_type == "link" else None
    title = _title(rng, language)
    if rng.random() < 0.01:
        title = rng.choice(["Tax return", "Tax return 2024", "Café notes", "Time"])
    note = _note(rng, language, index)
    place = rng.choice(PLACES) if item_type == "photo" and rng.random() < 0.5 else None

    payload = {
        "id": memory_id,
        "title": title,
        "summary": _text(rng, language, 12, 30),
        "detailedDescription": _text(rng, language, 20, 60) if rng.random() < 0.4 else None,
        "itemType": item_type,
        "category": rng.choices(CATEGORIES, weights=CATEGORY_WEIGHTS)[0],
        "sourceApp": SOURCE_APPS[item_type],
        "sourceDomain": domain,
        "originalURL": f"https://{domain}/{rng.getrandbits(40):x}" if domain else None,
        "deepLink": f"orvane://memory/{memory_id}" if rng.random() < 0.3 else None,
        "previewSymbol": PREVIEW_SYMBOLS[item_type],
        "localImagePath": (f"/var/mobile/Containers/Data/Application/Images/{memory_id}.heic"
                           if visual else None),
        "cardImagePath": (f"/var/mobile/Containers/Data/Application/Cards/{memory_id}.jpg"
                          if visual else None),
        "focusRectX": round(rng.random() * 0.5, 4) if visual else None,
        "focusRectY": round(rng.random() * 0.5, 4) if visual else None,
        "focusRectW": round(0.2 + rng.random() * 0.5, 4) if visual else None,
        "focusRectH": round(0.2 + rng.random() * 0.5, 4) if visual else None,
        "originalAudioPath": (f"/var/mobile/Containers/Data/Application/Audio/{memory_id}.m4a"
                              if item_type == "voice" else None),
        "transcriptionText": _text(rng, language, 50, 200) if item_type == "voice" else None,
        "noteText": note,
        "sourceText": _text(rng, language, 30, 100) if item_type == "link" else None,
        "extractedText": (_text(rng, language, 30, 150)
                          if item_type in ("screenshot", "document") else None),
        "visualDescription": _text(rng, "en", 10, 30) if visual else None,
        "placeDetails": ({"name": place[0], "locality": place[1], "country": place[2],
                          "latitude": place[3], "longitude": place[4]} if place else None),
        "tags": rng.sample(TAGS, rng.randint(0, 6)),
        "entities": [
            {"id": _uuid(rng), "name": name, "type": kind,
             "confidence": round(0.5 + rng.random() / 2, 3)}
            for name, kind in rng.sample(ENTITY_NAMES, rng.randint(0, 5))
        ],
        "searchKeywords": _words(rng, language, rng.randint(0, 8)),
        "actionItems": [
            {"id": _uuid(rng), "title": _text(rng, language, 3, 8),
             "isCompleted": rng.random() < 0.4,
             "dueDate": _time_after(rng, saved_at, 30 * 86400) if rng.random() < 0.5 else None}
            for _ in range(rng.choices([0, 1, 2, 3], weights=[60, 20, 12, 8])[0])
        ],
        "importantDates": ([{"date": _time_after(rng, saved_at, 365 * 86400),
                             "label": _text(rng, language, 2, 5)}]
                           if rng.random() < 0.2 else None),
        "aiConfidenceScore": round(0.5 + rng.random() / 2, 3) if rng.random() < 0.8 else None,
        "extractionStatus": rng.choices(["completed", "pending", "failed", "skipped"],
                                        weights=[85, 5, 3, 7])[0],
        "aiRetryAfter": _time_after(rng, saved_at, 3600) if rng.random() < 0.03 else None,
        "isFavorite": rng.random() < 0.1,
        "isArchived": rng.random() < 0.08,
        "isLocked": rng.random() < 0.05,
        "listIDs": rng.sample(list_ids, rng.choices([0, 1, 2], weights=[70, 22, 8])[0]),
        "createdAt": saved_at,
        "updatedAt": _time_after(rng, saved_at, 90 * 86400) if rng.random() < 0.3 else saved_at,
        "savedAt": saved_at,
        "lastOpenedAt": _time_after(rng, saved_at, 200 * 86400) if rng.random() < 0.6 else None,
        "noteMarkdown": (f"# {title}\n\n{note}"
                         if item_type == "note" and rng.random() < 0.5 else None),
        "importProvenance": ({"source": "shareExtension", "bundleID": "com.apple.mobilesafari",
                              "importedAt": saved_at} if item_type == "link" else None),
        "attachments": ([_attachment(rng, item_type, saved_at, language)
                         for _ in range(rng.randint(1, 3))]
                        if item_type != "note" else rng.choice([None, []])),
        "sharedImportID": _uuid(rng) if rng.random() < 0.05 else None,
    }
    assert len(payload) == 44
    return payload


def list_records(seed):
    rng = random.Random(f"orvane-bench:{seed}:lists")
    records = []
    for name in LISTS:
        list_id = _uuid(rng)
        records.append((list_id, {
            "id": list_id,
            "name": name,
            "createdAt": _time_after(rng, _FIRST_SAVED_AT, _LAST_SAVED_AT - _FIRST_SAVED_AT),
            "symbol": "list.bullet",
        }))
    return records


def _dump(value):
    return json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--memories", type=int, required=True)
    parser.add_argument("--seed", type=int, default=2026)
    parser.add_argument("--orvane-out", required=True)
    parser.add_argument("--reference-out", required=True)
    parser.add_argument("--manifest", required=True)
    args = parser.parse_args()

    lists = list_records(args.seed)
    list_ids = [list_id for list_id, _ in lists]
    manifest = {"memories": args.memories, "seed": args.seed, "queries": QUERIES,
                "locked": 0, "payloadBytes": 0}
    with open(args.orvane_out, "w", encoding="utf-8") as orvane, \
            open(args.reference_out, "w", encoding="utf-8") as reference:
        orvane.write(_dump({"recordName": "categories", "recordType": "Categories",
                            "payload": {"categories": CATEGORIES}}) + "\n")
        for list_id, payload in lists:
            orvane.write(_dump({"recordName": "list-" + list_id, "recordType": "List",
                                "payload": payload}) + "\n")
        for index in range(args.memories):
            payload = memory_payload(args.seed, index, list_ids)
            text = _dump(payload)
            manifest["payloadBytes"] += len(text.encode("utf-8"))
            orvane.write('{"recordName":"%s","recordType":"Memory","payload":%s}\n'
                         % (payload["id"], text))
            reference.write(_dump({"type": "entity", "name": payload["title"],
                                   "entityType": "memory",
                                   "observations": [payload["noteText"]] + payload["tags"]})
                            + "\n")
            if payload["isLocked"]:
                manifest["locked"] += 1
            elif index >= args.memories // 2 and "getId" not in manifest:
                manifest["getId"] = payload["id"]
            elif index >= args.memories // 2 and "updateId" not in manifest:
                manifest["updateId"] = payload["id"]
    with open(args.manifest, "w", encoding="utf-8") as out:
        json.dump(manifest, out, ensure_ascii=False, indent=2)
        out.write("\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
