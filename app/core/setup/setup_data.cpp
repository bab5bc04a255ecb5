/*
 * Holds the wizard's constant tables and one lookup over them. The category step turns each entry
 * of the card table into a card, the branch step offers the district names, and the lookup picks
 * the default price basis when the form states none. The tables are read-only, so requests can
 * share them without locking. Their sizes are part of the types declared in the header, so an
 * entry added or removed here needs the same change there.
 */
#include "app/core/setup/setup_data.hpp"

#include <algorithm>

namespace tavrio::setup {

// Each key must also be a key of modules::PRESETS, because the category page looks the card's
// modules up there without checking that the entry exists.
const std::array<CategoryCard, 6> CATEGORY_CARDS = {{
    {"retail", "Retail & Trade",
     "A shop that sells physical stock — supermarket, hardware, pharmacy, general trade."},
    {"services", "Services & Professional",
     "Billing for work rather than stock — consultancy, agency, ICT, professional practice."},
    {"manufacturing", "Manufacturing & Production", "Making things from raw materials, then selling them."},
    {"contracting", "Construction & Contracting",
     "Quote, win, run and bill jobs on site, with materials bought against them."},
    {"transport", "Transport & Field Operations", "Vehicles, drivers, trips and fuel — logistics and field work."},
    {"institution", "Institutions & Public Sector",
     "Schools, NGOs and public bodies — procurement, records, staff and payroll."},
}};

// A category listed here is stored with VAT-inclusive prices when the form picks neither basis.
const std::array<std::string_view, 1> VAT_INCLUSIVE_CATEGORIES = {"retail"};

// The match is exact: "retail" gives true, while "Retail" and the empty text of a skipped category
// give false.
bool is_vat_inclusive_category(std::string_view category) {
  return std::ranges::find(VAT_INCLUSIVE_CATEGORIES, category) != VAT_INCLUSIVE_CATEGORIES.end();
}

// Too many names fail to compile, but too few leave empty entries at the end, which the branch
// page would offer as districts.
const std::array<std::string_view, 136> UGANDA_DISTRICTS = {
    "Abim", "Adjumani", "Agago", "Alebtong", "Amolatar", "Amudat", "Amuria", "Amuru", "Apac", "Arua", "Budaka",
    "Bududa", "Bugiri", "Bugweri", "Buhweju", "Buikwe", "Bukedea", "Bukomansimbi", "Bukwo", "Bulambuli", "Buliisa",
    "Bundibugyo", "Bunyangabu", "Bushenyi", "Busia", "Butaleja", "Butambala", "Butebo", "Buvuma", "Buyende",
    "Dokolo", "Gomba", "Gulu", "Hoima", "Ibanda", "Iganga", "Isingiro", "Jinja", "Kaabong", "Kabale", "Kabarole",
    "Kaberamaido", "Kagadi", "Kakumiro", "Kalaki", "Kalangala", "Kaliro", "Kalungu", "Kampala", "Kamuli", "Kamwenge",
    "Kanungu", "Kapchorwa", "Kapelebyong", "Karenga", "Kasanda", "Kasese", "Katakwi", "Kayunga", "Kazo", "Kibaale",
    "Kiboga", "Kibuku", "Kikuube", "Kiruhura", "Kiryandongo", "Kisoro", "Kitagwenda", "Kitgum", "Koboko", "Kole",
    "Kotido", "Kumi", "Kwania", "Kween", "Kyankwanzi", "Kyegegwa", "Kyenjojo", "Kyotera", "Lamwo", "Lira", "Luuka",
    "Luweero", "Lwengo", "Lyantonde", "Madi-Okollo", "Manafwa", "Maracha", "Masaka", "Masindi", "Mayuge", "Mbale",
    "Mbarara", "Mitooma", "Mityana", "Moroto", "Moyo", "Mpigi", "Mubende", "Mukono", "Nabilatuk", "Nakapiripirit",
    "Nakaseke", "Nakasongola", "Namayingo", "Namisindwa", "Namutumba", "Napak", "Nebbi", "Ngora", "Ntoroko",
    "Ntungamo", "Nwoya", "Obongi", "Omoro", "Otuke", "Oyam", "Pader", "Pakwach", "Pallisa", "Rakai", "Rubanda",
    "Rubirizi", "Rukiga", "Rukungiri", "Rwampara", "Sembabule", "Serere", "Sheema", "Sironko", "Soroti", "Terego",
    "Tororo", "Wakiso", "Yumbe", "Zombo"
};

}  // namespace tavrio::setup
