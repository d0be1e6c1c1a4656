#include "demo_threads.hpp"

namespace velmorant::demo {
namespace {

constexpr Person kMe{kMeName, kAccountEmail};
constexpr Person kLawyer{"Layla Mansour", "layla@mansour-legal.example"};
constexpr Person kFounder{"Tom Becker", "tom@orbitpay.example"};
constexpr Person kSalma{"سلمى الحربي", "salma@studio.example"};
constexpr Person kOmar{"Omar Haddad", "omar@studio.example"};
constexpr Person kPriya{"Priya Nair", "priya@studio.example"};
constexpr Person kDaniel{"Daniel Weber", "daniel@studio.example"};
constexpr Person kKhalid{"خالد المنصوري", "khalid@studio.example"};
constexpr Person kHr{"فريق الموارد البشرية", "people@studio.example"};
constexpr Person kNewsletter{"Local-First Weekly", "issue@localfirst.example"};
constexpr Person kShop{"Lamp & Shelf", "offers@lampandshelf.example"};
constexpr Person kCourier{"SwiftCourier", "no-reply@swiftcourier.example"};
constexpr Person kAirline{"Falcon Air", "trips@falconair.example"};
constexpr Person kContractor{"يوسف العتيبي", "yousef@otaibi-fitout.example"};
constexpr Person kEvents{"FinTech Events", "events@fintech-events.example"};
constexpr Person kPayments{"Paylane", "receipts@paylane.example"};
constexpr Person kStatements{"Paylane", "statements@paylane.example"};
constexpr Person kCircles{"Circles", "notifications@circles.example"};
constexpr Person kPartner{"Marco Rossi", "marco@northbridge.example"};

constexpr std::string_view kUserReply =
    "Thanks Layla.\n"
    "\n"
    "The two points that matter to us are the payment terms and the IP transfer. Everything else is fine "
    "as drafted.\n"
    "\n"
    "Best";

// The lawyer's last message ends with the user's reply, quoted.
std::string final_redlines() {
  std::string body =
      "Hi,\n"
      "\n"
      "The final redlines are attached. Two clause changes:\n"
      "\n"
      "1. Payment terms move from 30 to 45 days (clause 4.2).\n"
      "2. The IP assignment takes effect on final payment (clause 9.1).\n"
      "\n"
      "Could you sign off by Thursday so that we can send the clean copy?\n"
      "\n"
      "Best,\n"
      "Layla\n"
      "\n"
      "On Monday, Me <";
  body += kAccountEmail;
  body += "> wrote:\n";
  std::string_view rest = kUserReply;
  while (!rest.empty()) {
    const auto end = rest.find('\n');
    body += "> ";
    body += rest.substr(0, end);
    body += '\n';
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
  }
  return body;
}

std::vector<WrittenThread> build() {
  std::vector<WrittenThread> t;
  t.push_back({"retainer", "inbox", "Contract redlines for the Q1 retainer", Triage::act, true, true, true,
               {"clients", "contracts", "finance"},
               "Layla Mansour sent the final redlines: payment terms move from 30 to 45 days and the IP transfers "
               "on final payment. She needs your sign-off by Thursday.",
               {{kLawyer,
                 "Hi,\n\nAttached are our redlines on the Q1 retainer agreement. Most changes are housekeeping; "
                 "the substantive ones are in sections 4 and 9.\n\nLet me know which points matter most to you and "
                 "I will focus the next round on those.\n\nBest,\nLayla",
                 4320},
                {kMe, std::string(kUserReply), 4292},
                {kLawyer, final_redlines(), 20}}});
  t.push_back({"question", "inbox", "Quick question", std::nullopt, true, false, false, {}, std::nullopt,
               {{kFounder,
                 "Hi,\n\nI'm the founder of OrbitPay. We build payment APIs for small studios and would love to "
                 "explore an API partnership with you.\n\nAre you the right person to talk to, or could you point "
                 "me to whoever handles partnerships?\n\nThanks,\nTom",
                 59}}});
  t.push_back({"budget", "inbox", "اعتماد ميزانية الربع الأول", Triage::act, true, false, true, {"finance"},
               "أرسلت سلمى الحربي الميزانية المعدّلة بعد خفض بند التسويق بنسبة 10٪ وإضافة مصمم ثانٍ، وتحتاج "
               "موافقتك قبل يوم الأحد.",
               {{kSalma,
                 "مرحباً،\n\nأرفقت المسودة الأولى لميزانية الربع الأول. أرجو مراجعتها وإرسال ملاحظاتك قبل نهاية "
                 "الأسبوع.\n\nسلمى",
                 8640},
                {kMe, "شكراً سلمى.\n\nأقترح تقليص بند التسويق، ونحتاج إلى مصمم ثانٍ في هذا الربع.", 8375},
                {kOmar,
                 "Hi both,\n\nFrom the finance side I support cutting the marketing line by 10%. That pays for the "
                 "second designer this quarter.\n\nOmar",
                 1265},
                {kSalma,
                 "مرحباً،\n\nأرفقت الميزانية المعدّلة بعد خفض بند التسويق بنسبة 10٪ وإضافة مصمم ثانٍ. نحتاج إلى "
                 "موافقتك قبل يوم الأحد.\n\nسلمى",
                 109}}});
  t.push_back({"offsite", "inbox", "Offsite: 12–14 Feb or 19–21 Feb?", Triage::decide, true, false, true,
               {"team", "travel"},
               "Priya Nair needs the last votes on the offsite dates, 12–14 or 19–21 February, by Friday; a "
               "calendar hold is attached.",
               {{kPriya,
                 "Hi team,\n\nTwo options for the offsite: 12–14 Feb or 19–21 Feb. Please vote with a quick "
                 "reply.\n\nPriya",
                 5760},
                {kDaniel, "12–14 Feb works best for me.\n\nDaniel", 5719},
                {kOmar, "I vote for 19–21 Feb; the week before is busy for finance.\n\nOmar", 5625},
                {kPriya,
                 "Hi all,\n\nThanks for the votes so far. I still need the last ones by Friday. I have put a "
                 "calendar hold on both weekends; it is attached.\n\nPriya",
                 151}}});
  t.push_back({"letter", "inbox", "Issue 112: local-first software is having a moment", Triage::read, true, false,
               false, {},
               "This week: why sync engines are back, a teardown of three offline-first apps, and open product "
               "roles in Dubai and Riyadh.",
               {{kNewsletter,
                 "Issue 112\n\nLocal-first software is having a moment. This week:\n\n1. Why sync engines are back, "
                 "and what changed since the last wave.\n2. A teardown of three offline-first apps.\n3. Open product "
                 "roles in Dubai and Riyadh.\n\nYou receive this because you subscribed. Unsubscribe with one click "
                 "from your reader settings.",
                 236}}});
  t.push_back({"lamps", "inbox", "48 hours only: 30% off desk lamps", Triage::discard, true, false, false, {},
               "A promotion on desk lamps and shelving that ends on Sunday.",
               {{kShop,
                 "Weekend sale: 30% off desk lamps and shelving, for 48 hours only. The offer ends on Sunday at "
                 "midnight.\n\nFree delivery on orders over AED 200.",
                 251}}});
  t.push_back({"onboarding", "inbox", "Onboarding prototype: feedback before Monday?", Triage::act, false, false,
               false, {"team"},
               "Omar Haddad shared the onboarding prototype and wants your answers to two questions before Monday.",
               {{kOmar,
                 "Hi,\n\nThe onboarding prototype is ready. I will send the link and a couple of questions "
                 "tomorrow.\n\nOmar",
                 2580},
                {kOmar,
                 "Hi,\n\nHere is the prototype: https://proto.studio.example/onboarding\n\nTwo questions before "
                 "Monday:\n1. Should sign-in come before the tour or after it?\n2. Is the three-step checklist too "
                 "long?\n\nOmar",
                 1470}}});
  t.push_back({"parcel", "inbox", "Your parcel is on hold: confirm the customs value", Triage::act, true, false,
               false, {},
               "A parcel from Tokyo is held at the Al Quoz depot until you confirm its customs value of AED 1,240.",
               {{kCourier,
                 "Your parcel from Tokyo is on hold at our Al Quoz depot.\n\nTo release it, please confirm the "
                 "declared customs value of AED 1,240 in your account. Parcels that are not confirmed within 7 "
                 "days go back to the sender.\n\nThis is an automated message; please do not reply.",
                 1650}}});
  t.push_back({"muscat", "inbox", "Trip to Muscat: schedule change", Triage::read, false, false, false,
               {"travel"},
               "Your 14 Dec flight FA 213 now leaves at 09:40 instead of 08:55; your seat (3A) and baggage are "
               "unchanged.",
               {{kAirline,
                 "Dear traveller,\n\nThe schedule of your trip to Muscat has changed: flight FA 213 on 14 Dec now "
                 "departs at 09:40 instead of 08:55.\n\nYour seat (3A) and baggage allowance are unchanged.\n\n"
                 "Falcon Air",
                 1840}}});
  t.push_back({"office", "inbox", "عرض سعر لتجديد المكتب", Triage::decide, false, false, true, {"office"},
               "أرسل يوسف العتيبي عرضين لتجديد المكتب: التجديد الكامل بمبلغ 48,000 درهم خلال ستة أسابيع، أو "
               "الطلاء والإضاءة بمبلغ 17,500 درهم خلال أسبوعين.",
               {{kMe,
                 "مرحباً يوسف،\n\nنرغب في تجديد المكتب. هل يمكنك إرسال عرضَي سعر: الأول للتجديد الكامل والثاني "
                 "للطلاء والإضاءة فقط؟\n\nشكراً",
                 7200},
                {kContractor,
                 "مرحباً،\n\nإليك العرضين:\n\n1. التجديد الكامل: 48,000 درهم، والمدة ستة أسابيع.\n2. الطلاء "
                 "والإضاءة: 17,500 درهم، والمدة أسبوعان.\n\nمع التحية،\nيوسف العتيبي",
                 2940}}});
  t.push_back({"webinar", "inbox", "Last chance: AI for finance teams", Triage::discard, false, false, false, {},
               "A reminder for Thursday's 4 pm webinar; you registered last month but skipped the previous two.",
               {{kEvents,
                 "Last chance to join: AI for finance teams starts on Thursday at 4 pm.\n\nYou registered last "
                 "month. Join from the link in your calendar invitation.\n\nFinTech Events",
                 3080}}});
  t.push_back({"leave", "inbox", "سياسة الإجازات المحدّثة · Updated leave policy", std::nullopt, false, false, true,
               {},
               "تبدأ سياسة الإجازات الجديدة في يناير: 25 يوماً في السنة، ويمكن ترحيل 5 أيام فقط إلى السنة التالية.",
               {{kHr,
                 "مرحباً بالجميع،\n\nتبدأ سياسة الإجازات الجديدة في يناير: 25 يوماً في السنة، ويمكن ترحيل 5 أيام "
                 "فقط إلى السنة التالية.\n\nThe English version of the policy is attached.\n\nفريق الموارد "
                 "البشرية",
                 4620}}});
  t.push_back({"review", "inbox", "Notes from Tuesday's design review", Triage::read, false, false, false,
               {"team"},
               "Daniel Weber shared three notes from Tuesday's design review: a shorter onboarding, better contrast "
               "in dark mode and tests with long Arabic names.",
               {{kDaniel, "Hi,\n\nI will send my notes from Tuesday's design review later this week.\n\nDaniel",
                 6600},
                {kDaniel,
                 "Hi,\n\nNotes from Tuesday's design review:\n\n1. Cut the onboarding down to three steps.\n2. Fix "
                 "the contrast of secondary text in dark mode.\n3. Test the list with long Arabic names.\n\nDaniel",
                 4720}}});
  t.push_back({"receipt", "inbox", "Receipt: invoice INV-2291 paid", Triage::read, false, false, true,
               {"finance"},
               "Payment of AED 3,450 for invoice INV-2291 arrived on 6 Nov; there is nothing to do.",
               {{kPayments,
                 "Invoice INV-2291 has been paid.\n\nAmount: AED 3,450\nReceived: 6 Nov\n\nThe receipt is attached "
                 "for your records. There is nothing you need to do.",
                 5860}}});
  t.push_back({"circles", "inbox", "You have 4 new connection requests", Triage::discard, false, false, false, {},
               "Four people asked to connect, two of them recruiters.",
               {{kCircles,
                 "You have 4 new connection requests waiting, two of them from recruiters.\n\nReview them the next "
                 "time you open Circles.",
                 6060}}});
  t.push_back({"partnership", "snoozed", "Partnership terms: follow-up", Triage::act, false, false, false,
               {"clients", "contracts"},
               "Marco Rossi asks for your thoughts on a 70/30 revenue split before the partnership terms are "
               "drafted.",
               {{kPartner,
                 "Hi,\n\nFollowing up on our call: we propose a 70/30 revenue split in your favour for the first "
                 "year. What are your thoughts before we draft the terms?\n\nBest,\nMarco",
                 7400}}});
  t.push_back({"statement", "snoozed", "Your November statement is ready", Triage::read, false, false, false,
               {"finance"}, "The November statement is ready to download; the balance is AED 0.",
               {{kStatements, "Your November statement is ready to download.\n\nBalance: AED 0\n\nPaylane", 10080}}});
  t.push_back({"office-move", "inbox", "نقل المكتب إلى الطابق الثالث", std::nullopt, true, false, false,
               {"office"}, std::nullopt,
               {{kKhalid,
                 "مرحباً بالجميع،\n\nننتقل إلى الطابق الثالث يوم الأحد المقبل. يرجى تجهيز أغراضكم قبل نهاية يوم "
                 "الخميس.\n\nخالد",
                 8640}}});
  return t;
}

}  // namespace

const std::vector<WrittenThread>& written_threads() {
  // never destroyed: the core's threads may still use it while the process exits
  static const std::vector<WrittenThread>& threads = *new std::vector<WrittenThread>(build());
  return threads;
}

const std::array<FillerTemplate, 5> kFillerTemplates = {{
    {"Weekly numbers", "Revenue is up 4% and two hires start next month. Nothing needs your reply.",
     {"Nadia Karim", "nadia@harbourline.example"}},
    {"Build 4471 passed", "All 312 checks passed on main. The release candidate is ready for review.",
     {"Sam Ortiz", "sam@harbourline.example"}},
    {"Lunch on Thursday?", "Elena here: does Thursday at 1 pm work for lunch near the office?",
     {"Elena Petrova", "elena@harbourline.example"}},
    {"ملاحظات الاجتماع الأسبوعي", "ترسل ريم ملاحظات الاجتماع الأسبوعي وتسأل إن كان يوم الخميس يناسبك.",
     {"ريم الشامسي", "reem@harbourline.example"}},
    {"تحديث المشروع", "يشارك فيصل تقدّم المشروع: اكتملت المرحلة الأولى وتبدأ المرحلة الثانية الأسبوع المقبل.",
     {"فيصل القحطاني", "faisal@harbourline.example"}},
}};

}  // namespace velmorant::demo
