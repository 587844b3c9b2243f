// Genre names of the broadcast's content descriptor (ARIB STD-B10, content_nibble_level_1
// and _2), in Japanese and English, and the colour the guide gives each main genre.

const GENRES = new Map([
  [0, { ja: "ニュース／報道", en: "News/Report", color: "#3f7fd0", sub: new Map([
    [0, { ja: "定時・総合", en: "Regular/General" }],
    [1, { ja: "天気", en: "Weather report" }],
    [2, { ja: "特集・ドキュメント", en: "Special/Documentary" }],
    [3, { ja: "政治・国会", en: "Politics/National assembly" }],
    [4, { ja: "経済・市況", en: "Economics/Market report" }],
    [5, { ja: "海外・国際", en: "Overseas/International report" }],
    [6, { ja: "解説", en: "News analysis" }],
    [7, { ja: "討論・会談", en: "Discussion/Conference" }],
    [8, { ja: "報道特番", en: "Special report" }],
    [9, { ja: "ローカル・地域", en: "Local program" }],
    [10, { ja: "交通", en: "Traffic report" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [1, { ja: "スポーツ", en: "Sports", color: "#2f9e5a", sub: new Map([
    [0, { ja: "スポーツニュース", en: "Sports news" }],
    [1, { ja: "野球", en: "Baseball" }],
    [2, { ja: "サッカー", en: "Soccer" }],
    [3, { ja: "ゴルフ", en: "Golf" }],
    [4, { ja: "その他の球技", en: "Other ball games" }],
    [5, { ja: "相撲・格闘技", en: "Sumo/Combative sports" }],
    [6, { ja: "オリンピック・国際大会", en: "Olympic/International games" }],
    [7, { ja: "マラソン・陸上・水泳", en: "Marathon/Athletic sports/Swimming" }],
    [8, { ja: "モータースポーツ", en: "Motor sports" }],
    [9, { ja: "マリン・ウィンタースポーツ", en: "Marine sports/Winter sports" }],
    [10, { ja: "競馬・公営競技", en: "Horse race/Public race" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [2, { ja: "情報／ワイドショー", en: "Information/Tabloid show", color: "#c07a2a", sub: new Map([
    [0, { ja: "芸能・ワイドショー", en: "Gossip/Tabloid show" }],
    [1, { ja: "ファッション", en: "Fashion" }],
    [2, { ja: "暮らし・住まい", en: "Living/Home" }],
    [3, { ja: "健康・医療", en: "Health/Medical care" }],
    [4, { ja: "ショッピング・通販", en: "Shopping/Mail-order business" }],
    [5, { ja: "グルメ・料理", en: "Gourmet/Cooking" }],
    [6, { ja: "イベント", en: "Events" }],
    [7, { ja: "番組紹介・お知らせ", en: "Program guide/Information" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [3, { ja: "ドラマ", en: "Drama", color: "#b8487a", sub: new Map([
    [0, { ja: "国内ドラマ", en: "Japanese dramas" }],
    [1, { ja: "海外ドラマ", en: "Overseas dramas" }],
    [2, { ja: "時代劇", en: "Period dramas" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [4, { ja: "音楽", en: "Music", color: "#8a5cc8", sub: new Map([
    [0, { ja: "国内ロック・ポップス", en: "Japanese rock/Pop music" }],
    [1, { ja: "海外ロック・ポップス", en: "Overseas rock/Pop music" }],
    [2, { ja: "クラシック・オペラ", en: "Classical music/Opera" }],
    [3, { ja: "ジャズ・フュージョン", en: "Jazz/Fusion" }],
    [4, { ja: "歌謡曲・演歌", en: "Popular songs/Japanese popular songs" }],
    [5, { ja: "ライブ・コンサート", en: "Live concert" }],
    [6, { ja: "ランキング・リクエスト", en: "Ranking/Request music" }],
    [7, { ja: "カラオケ・のど自慢", en: "Karaoke/Amateur singing contests" }],
    [8, { ja: "民謡・邦楽", en: "Japanese ballad/Japanese traditional music" }],
    [9, { ja: "童謡・キッズ", en: "Children’s songs" }],
    [10, { ja: "民族音楽・ワールドミュージック", en: "Folk music/World music" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [5, { ja: "バラエティ", en: "Variety", color: "#d0a02a", sub: new Map([
    [0, { ja: "クイズ", en: "Quiz" }],
    [1, { ja: "ゲーム", en: "Game" }],
    [2, { ja: "トークバラエティ", en: "Talk variety" }],
    [3, { ja: "お笑い・コメディ", en: "Comedy program" }],
    [4, { ja: "音楽バラエティ", en: "Music variety" }],
    [5, { ja: "旅バラエティ", en: "Tour variety" }],
    [6, { ja: "料理バラエティ", en: "Cooking variety" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [6, { ja: "映画", en: "Movies", color: "#c0443c", sub: new Map([
    [0, { ja: "洋画", en: "Overseas movies" }],
    [1, { ja: "邦画", en: "Japanese movies" }],
    [2, { ja: "アニメ", en: "Animation" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [7, { ja: "アニメ／特撮", en: "Animation/Special effects", color: "#2aa3a3", sub: new Map([
    [0, { ja: "国内アニメ", en: "Japanese animation" }],
    [1, { ja: "海外アニメ", en: "Overseas animation" }],
    [2, { ja: "特撮", en: "Special effects" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [8, { ja: "ドキュメンタリー／教養", en: "Documentary/Culture", color: "#5d8a3a", sub: new Map([
    [0, { ja: "社会・時事", en: "Social/Current events" }],
    [1, { ja: "歴史・紀行", en: "History/Travel record" }],
    [2, { ja: "自然・動物・環境", en: "Nature/Animal/Environment" }],
    [3, { ja: "宇宙・科学・医学", en: "Space/Science/Medical science" }],
    [4, { ja: "カルチャー・伝統文化", en: "Culture/Traditional culture" }],
    [5, { ja: "文学・文芸", en: "Literature/Literary art" }],
    [6, { ja: "スポーツ", en: "Sports" }],
    [7, { ja: "ドキュメンタリー全般", en: "Total documentary" }],
    [8, { ja: "インタビュー・討論", en: "Interview/Discussion" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [9, { ja: "劇場／公演", en: "Theatre/Public performance", color: "#a0522d", sub: new Map([
    [0, { ja: "現代劇・新劇", en: "Modern drama/Western-style drama" }],
    [1, { ja: "ミュージカル", en: "Musical" }],
    [2, { ja: "ダンス・バレエ", en: "Dance/Ballet" }],
    [3, { ja: "落語・演芸", en: "Comic story/Entertainment" }],
    [4, { ja: "歌舞伎・古典", en: "Kabuki/Classical drama" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [10, { ja: "趣味／教育", en: "Hobby/Education", color: "#4d7fa0", sub: new Map([
    [0, { ja: "旅・釣り・アウトドア", en: "Trip/Fishing/Outdoor entertainment" }],
    [1, { ja: "園芸・ペット・手芸", en: "Gardening/Pet/Handicrafts" }],
    [2, { ja: "音楽・美術・工芸", en: "Music/Art/Industrial art" }],
    [3, { ja: "囲碁・将棋", en: "Shogi and go" }],
    [4, { ja: "麻雀・パチンコ", en: "Mah-jong/Pinball games" }],
    [5, { ja: "車・オートバイ", en: "Car/Motorbike" }],
    [6, { ja: "コンピュータ・ＴＶゲーム", en: "Computer/TV games" }],
    [7, { ja: "会話・語学", en: "Conversation/Languages" }],
    [8, { ja: "幼児・小学生", en: "Little children/Schoolchildren" }],
    [9, { ja: "中学生・高校生", en: "Junior high and high school students" }],
    [10, { ja: "大学生・受験", en: "University students/Examinations" }],
    [11, { ja: "生涯教育・資格", en: "Lifelong education/Qualifications" }],
    [12, { ja: "教育問題", en: "Educational problem" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [11, { ja: "福祉", en: "Welfare", color: "#7a7a9a", sub: new Map([
    [0, { ja: "高齢者", en: "Old aged persons" }],
    [1, { ja: "障害者", en: "Handicapped persons" }],
    [2, { ja: "社会福祉", en: "Social welfare" }],
    [3, { ja: "ボランティア", en: "Volunteers" }],
    [4, { ja: "手話", en: "Sign language" }],
    [5, { ja: "文字（字幕）", en: "Text (subtitles)" }],
    [6, { ja: "音声解説", en: "Explanation on sound multiplex broadcast" }],
    [15, { ja: "その他", en: "Others" }],
  ]) }],
  [15, { ja: "その他", en: "Others", color: "#6b7280", sub: new Map([
    [15, { ja: "その他", en: "Others" }],
  ]) }],
]);

// Main genres in the table's order, for the search form.
export const MAIN_GENRES = [...GENRES.keys()];

function pick(entry, lang) {
  return entry ? entry[lang === 'en' ? 'en' : 'ja'] : '';
}

// The main genre's name; "" for a value the table does not hold.
export function mainGenreName(main, lang) {
  return pick(GENRES.get(main), lang);
}

// The sub-genre's name; "" when the pair is not in the table.
export function subGenreName(main, sub, lang) {
  const entry = GENRES.get(main);
  return entry ? pick(entry.sub.get(sub), lang) : '';
}

// "ドラマ / 国内ドラマ"; the main name alone when the sub-genre is unknown.
export function genreLabel(genre, lang) {
  if (!genre || typeof genre.main !== 'number') return '';
  const main = mainGenreName(genre.main, lang);
  if (!main) return '';
  const sub = subGenreName(genre.main, genre.sub, lang);
  return sub && sub !== main ? `${main} / ${sub}` : main;
}

// The guide colour of the first genre of a programme; null when it has none we know.
export function genreColor(genres) {
  if (!Array.isArray(genres) || genres.length === 0) return null;
  const entry = GENRES.get(genres[0] && genres[0].main);
  return entry ? entry.color : null;
}

// Every (main, sub, ja, en) row, for tests.
export function genreRows() {
  const rows = [];
  for (const [main, entry] of GENRES) {
    rows.push({ main, sub: null, ja: entry.ja, en: entry.en });
    for (const [sub, s] of entry.sub) rows.push({ main, sub, ja: s.ja, en: s.en });
  }
  return rows;
}
