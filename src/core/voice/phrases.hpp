/*
 * Plain tables fixed at compile time, without any logic: where in a message an entry counts is up
 * to the code that looks it up. Entries are matched by their bytes, so text has to be put in lower
 * case first. The tables overlap on purpose in two ways. kNeedsMore repeats entries of kGreetings
 * to mark them, so a word removed there should go here too, and "ciao" is both a greeting and a
 * sign-off, which only its place in the message can settle. Scripts without spaces have lists of
 * their own.
 */
#pragma once
// The common greetings and sign-offs of many languages, in lower case, that
// the Phrasebook starts from.

#include <array>
#include <string_view>

namespace rillo::voice {

// In lower case. Several words of one phrase are separated by single spaces.
inline constexpr auto kGreetings = std::to_array<std::string_view>(
    {// English
     "good morning", "good afternoon", "good evening", "hi there", "hello there", "hey there",
     "hi all", "hi everyone", "hi team", "hi guys", "hello all", "hello everyone", "hey all",
     "hey everyone", "hey guys", "hey team", "dear all", "dear", "hello", "hiya", "hi", "hey",
     "heya", "morning", "greetings", "howdy", "yo",
     // German
     "hallo zusammen", "hallo", "hallöchen", "hi zusammen", "hey zusammen", "liebe", "lieber",
     "liebes", "sehr geehrte damen und herren", "sehr geehrte", "sehr geehrter", "guten morgen",
     "guten tag", "guten abend", "moin moin", "moin", "servus", "grüß dich", "grüß gott", "grüezi",
     // French
     "bonjour à tous", "bonjour", "bonsoir", "salut à tous", "salut", "coucou", "chère", "cher",
     "chers", "chères", "madame", "monsieur",
     // Spanish
     "hola a todos", "hola", "buenos días", "buenas tardes", "buenas noches", "buenas", "querida",
     "querido", "queridos", "estimada", "estimado", "estimados",
     // Italian and Portuguese
     "ciao a tutti", "ciao", "buongiorno", "buonasera", "salve", "gentile", "olá", "oi", "bom dia",
     "boa tarde", "prezado", "prezada",
     // Dutch, Swedish, Polish
     "hoi", "beste", "goedemorgen", "hej", "hejsan", "cześć", "dzień dobry", "witam",
     // Russian, Ukrainian
     "привет", "приветик", "здравствуйте", "здравствуй", "добрый день", "доброе утро",
     "добрый вечер", "дорогой", "дорогая", "дорогие", "уважаемый", "уважаемая", "уважаемые",
     "приветствую", "привіт", "вітаю", "шановний", "шановна"});

// Greetings of scripts without spaces: they may run straight into the text.
inline constexpr auto kCjkGreetings = std::to_array<std::string_view>(
    {"お疲れ様です", "お疲れさまです", "おつかれさまです", "お疲れ様", "おつかれ",
     "いつもお世話になっております", "お世話になっております", "お世話になります", "こんにちは",
     "おはようございます", "おはよう", "こんばんは", "はじめまして", "ご無沙汰しております",
     "お久しぶりです", "你好", "您好", "大家好"});

// Greetings that are also everyday words.
inline constexpr auto kNeedsMore = std::to_array<std::string_view>(
    {"morning",  "dear",     "greetings", "liebe",    "lieber",    "liebes",    "beste",
     "cher",     "chère",    "chers",     "chères",   "madame",    "monsieur",  "querida",
     "querido",  "queridos", "estimada",  "estimado", "estimados", "gentile",   "prezado",
     "prezada",  "дорогой",  "дорогая",   "дорогие",  "уважаемый", "уважаемая", "уважаемые",
     "шановний", "шановна",  "salve",     "buenas",   "oi",        "yo"});

// Within a language, a longer phrase stands above the shorter one that opens it: "see you soon"
// above "see you", "danke dir" above "danke". Keep new entries in that order, so that a search
// from the top meets the fuller phrase first. Spellings that differ in bytes need an entry each,
// such as "viele grüße" and "viele grüsse". Many entries are everyday words ("best", "love",
// "later") or a single letter ("x"), so finding one somewhere in a text does not make it a
// sign-off.
inline constexpr auto kSignOffs = std::to_array<std::string_view>(
    {// English
     "yours sincerely", "sincerely yours", "yours truly", "yours faithfully", "best regards",
     "kind regards", "warm regards", "warmest regards", "many thanks", "thanks so much",
     "thanks again", "thanks in advance", "thank you", "talk soon", "speak soon", "see you soon",
     "see you", "take care", "all the best", "best wishes", "lots of love", "regards", "best",
     "cheers", "thanks", "thx", "sincerely", "yours", "love", "xoxo", "xxx", "xx", "xo", "x",
     "warmly", "hugs", "later", "cya", "bye",
     // German
     "mit freundlichen grüßen", "mit freundlichen grüssen", "mit besten grüßen",
     "mit herzlichen grüßen", "viele grüße", "viele grüsse", "liebe grüße", "liebe grüsse",
     "beste grüße", "beste grüsse", "herzliche grüße", "herzliche grüsse", "schöne grüße",
     "freundliche grüße", "freundliche grüsse", "grüße", "grüsse", "gruß", "lg", "vg", "mfg",
     "bis bald", "bis dann", "bis später", "tschüss", "tschüs", "vielen dank", "danke dir", "danke",
     "herzlichst", "alles gute",
     // French
     "bien cordialement", "cordialement", "bien à vous", "bien à toi", "amicalement",
     "grosses bises", "bises", "bisous", "à bientôt", "à plus", "merci beaucoup", "merci",
     "meilleures salutations", "sincères salutations", "salutations", "bonne journée",
     "bonne soirée", "belle journée",
     // Spanish, Italian, Portuguese
     "un abrazo fuerte", "un abrazo", "abrazos", "un saludo", "saludos cordiales", "saludos",
     "atentamente", "cordialmente", "un beso", "besos", "muchas gracias", "gracias", "hasta pronto",
     "hasta luego", "nos vemos", "cordiali saluti", "distinti saluti", "saluti", "un abbraccio",
     "a presto", "grazie mille", "grazie", "ciao", "um abraço", "abraços", "beijos",
     "atenciosamente", "obrigado", "obrigada",
     // Dutch, Swedish, Polish
     "met vriendelijke groet", "vriendelijke groet", "groetjes", "groeten",
     "med vänliga hälsningar", "hälsningar", "mvh", "pozdrawiam", "z poważaniem",
     // Russian, Ukrainian
     "с уважением", "с наилучшими пожеланиями", "всего доброго", "всего хорошего", "спасибо",
     "пока", "до встречи", "до связи", "обнимаю", "целую", "хорошего дня", "з повагою", "дякую",
     "до зустрічі"});

// No spaces mark where these phrases end, so one can be the beginning of another: "以上" also opens
// "以上です". The longer one is listed first, and a new entry should keep to that. Kanji and kana
// spellings of the same phrase are separate entries. Lengths are in bytes, not characters: "以上" is
// two characters but six bytes in UTF-8.
inline constexpr auto kCjkSignOffs = std::to_array<std::string_view>(
    {"よろしくお願いいたします", "よろしくお願い致します", "よろしくお願いします",
     "宜しくお願いいたします", "宜しくお願い致します", "宜しくお願いします", "よろしくです",
     "よろしく", "ありがとうございました", "ありがとうございます", "以上です", "以上", "またね",
     "谢谢", "祝好", "此致敬礼"});

// The leading space is part of each entry. It keeps the x of a word such as "fix" from passing for
// a kiss, and it means that at most one entry can end a given line: "love xx" ends with " xx" but
// not with " x". The order of the entries therefore does not matter.
inline constexpr auto kTrailingKisses =
    std::to_array<std::string_view>({" xxx", " xx", " xo", " x", " xoxo"});

} // namespace rillo::voice
