-- The rate database that the app carries as its resource QQ.sqlite: products, states of sale,
-- rates per unit of coverage and commission schedules of the term life quote engine.
--
-- The build runs this script into a new file (see CMakeLists.txt beside it). Dates are "yyyy-MM-dd"
-- texts compared as texts; "9999-12-31" means open-ended. Rates are annual amounts per unit (one unit
-- is 1,000 of cover); commission percents are per sales level:
--   TitleID 1 Rep, 14 Srp, 2 Dis, 3 Div, 4 Reg, 7 Rvp (any other TitleID is not a sales level).

PRAGMA page_size = 4096;
BEGIN;

CREATE TABLE QQ_State (
  State        TEXT    NOT NULL,
  StartDate    TEXT    NOT NULL,
  EndDate      TEXT    NOT NULL,
  Revision     INTEGER NOT NULL,
  AllowSameSex INTEGER NOT NULL DEFAULT 1,
  CountryCode  INTEGER NOT NULL DEFAULT 1
);

CREATE TABLE QQ_Products (
  ProductID      INTEGER NOT NULL,
  Description    TEXT,
  MinAge         INTEGER NOT NULL,
  MaxAge         INTEGER NOT NULL,
  RateID         INTEGER NOT NULL,
  ProductTerm    INTEGER NOT NULL,
  ProductGroup   INTEGER NOT NULL,
  Revision       INTEGER NOT NULL,
  CommissionRate TEXT
);

CREATE TABLE qq_Rates (
  Rateid           INTEGER NOT NULL,
  issueage         INTEGER NOT NULL,
  minimumUnits     INTEGER NOT NULL,
  MaximumUnits     INTEGER NOT NULL,
  PrefPlusRate     REAL    NOT NULL,
  PrefPlusWPRate   REAL    NOT NULL,
  PrefRate         REAL    NOT NULL,
  PrefWPRate       REAL    NOT NULL,
  NonTobaccoRate   REAL    NOT NULL,
  NonTobaccoWPRate REAL    NOT NULL,
  TobaccoRate      REAL    NOT NULL,
  TobaccoWPRate    REAL    NOT NULL,
  SelectRate       REAL    NOT NULL,
  SelectWPRate     REAL    NOT NULL
);
-- The only index: every quote reads rates by table and issue age. The other tables are a few dozen
-- rows, and each query opens the file anew, so every further index would be parsed on every open.
CREATE INDEX qq_Rates_ByRateAge ON qq_Rates (Rateid, issueage);

CREATE TABLE QQ_Commission_Schedule (
  TitleID             INTEGER NOT NULL,
  CompensationPercent REAL    NOT NULL,
  RateFile            TEXT    NOT NULL,
  MinimumAge          INTEGER NOT NULL,
  MaximumAge          INTEGER NOT NULL,
  MinimumUnits        INTEGER NOT NULL,
  MaximumUnits        INTEGER NOT NULL,
  startDate           TEXT    NOT NULL,
  endDate             TEXT    NOT NULL
);

-- States of sale. The revision decides the product line a state sells:
--   1: group 0 only; 2: group 3 only; 3: groups 1 (level term) and 2 (family term);
--   4 (Canada, country code 2) and 5 (the Select line) have no product-group rule.
-- FL moved from revision 2 to 3 at the start of 2016; MT stopped selling at the end of 2019;
-- ND starts in 2099.
INSERT INTO QQ_State (State, StartDate, EndDate, Revision, AllowSameSex, CountryCode) VALUES
  ('AL', '2000-01-01', '9999-12-31', 3, 0, 1),
  ('AZ', '2004-07-01', '9999-12-31', 3, 1, 1),
  ('CA', '2011-01-01', '9999-12-31', 5, 1, 1),
  ('CO', '2011-01-01', '9999-12-31', 5, 1, 1),
  ('FL', '2000-01-01', '2015-12-31', 2, 0, 1),
  ('FL', '2016-01-01', '9999-12-31', 3, 1, 1),
  ('GA', '2000-01-01', '9999-12-31', 3, 0, 1),
  ('IL', '2012-03-01', '9999-12-31', 5, 1, 1),
  ('MT', '2003-01-01', '2019-12-31', 3, 1, 1),
  ('ND', '2099-01-01', '9999-12-31', 5, 1, 1),
  ('NJ', '2002-01-01', '9999-12-31', 2, 1, 1),
  ('NY', '2005-01-01', '9999-12-31', 3, 1, 1),
  ('OH', '2000-01-01', '9999-12-31', 1, 0, 1),
  ('ON', '2013-04-01', '9999-12-31', 4, 1, 2),
  ('PA', '2000-01-01', '9999-12-31', 3, 1, 1),
  ('TX', '2010-06-01', '9999-12-31', 5, 0, 1),
  ('WA', '2002-01-01', '9999-12-31', 2, 1, 1),
  ('WI', '2000-01-01', '9999-12-31', 1, 1, 1),
  ('WV', '2001-01-01', '9999-12-31', 3, 0, 1);

-- Products. New York does not sell the 35-year terms (ProductIDs 185, 202, 312 and 330 among them).
-- Product 199 has no rate table and no description; product 160 has an empty description and no
-- commission schedule. Product 220 is sold in revisions 3 and 5 on different rate tables.
INSERT INTO QQ_Products
  (ProductID, Description, MinAge, MaxAge, RateID, ProductTerm, ProductGroup, Revision, CommissionRate) VALUES
  (110, 'Term Life 10',            18, 65,  1, 10, 0, 1, 'A'),
  (120, 'Term Life 20',            18, 55,  2, 20, 0, 1, 'A'),
  (135, 'Term Life 35',            18, 40,  5, 35, 0, 1, 'A'),
  (310, 'Term Plus 10',            18, 65,  3, 10, 3, 2, 'A'),
  (320, 'Term Plus 20',            18, 55,  4, 20, 3, 2, 'A'),
  (330, 'Term Plus 35',            18, 40,  5, 35, 3, 2, 'A'),
  (210, 'Family Term 10',          18, 70, 10, 10, 2, 3, 'B'),
  (215, 'Family Term 15',          18, 65, 11, 15, 2, 3, 'B'),
  (220, 'Family Term 20',          18, 60, 12, 20, 2, 3, 'B'),
  (230, 'Family Term 30',          18, 50, 13, 30, 2, 3, 'B'),
  (202, 'Family Term 35',          18, 45, 14, 35, 2, 3, 'B'),
  (199, NULL,                      18, 70, 99, 25, 2, 3, 'B'),
  (150, 'Level Term 20',           18, 60, 15, 20, 1, 3, 'C'),
  (185, 'Level Term 35',           18, 45, 16, 35, 1, 3, 'C'),
  (160, '',                        18, 65, 17, 15, 1, 3, NULL),
  (410, 'Canada Term 10',          18, 65, 30, 10, 2, 4, 'B'),
  (420, 'Canada Term 20',          18, 55, 31, 20, 2, 4, 'B'),
  (510, 'Select Term 10',          18, 70, 20, 10, 2, 5, 'D'),
  (220, 'Select Family Term 20',   18, 60, 25, 20, 2, 5, 'D'),
  (520, 'Select Term 20',          18, 60, 21, 20, 2, 5, 'D'),
  (530, 'Select Term 30',          18, 50, 22, 30, 2, 5, 'D'),
  (312, 'Select Term 35',          18, 45, 23, 35, 2, 5, 'D'),
  (550, 'Select Level 20',         18, 60, 24, 20, 1, 5, 'D'),
  (560, 'Select Term 20 Classic',  18, 60, 21, 20, 0, 5, 'D'),
  (570, 'Select Term 15 Plus',     18, 65, 11, 15, 3, 5, 'D');

-- Rates. Every rate table covers issue ages 18 to 70 in four unit bands, the last of them the jumbo
-- band up to 9999 units (larger bands are priced as 9999). A table's preferred rate at age a is
--   base + slope * (a - 18) + curve * (a - 18)^2, times the band factor,
-- and the other classes are fixed multiples of it; every rate is rounded to cents. The waiver-of-
-- premium rate of a class is 0.04 + 7% of its rate, rounded to cents.
CREATE TEMP TABLE rate_table (Rateid INTEGER, base REAL, slope REAL, curve REAL);
INSERT INTO rate_table VALUES
  ( 1, 0.55, 0.020, 0.0016), ( 2, 0.70, 0.028, 0.0022), ( 3, 0.52, 0.019, 0.0015),
  ( 4, 0.66, 0.027, 0.0021), ( 5, 0.95, 0.040, 0.0035), (10, 0.50, 0.018, 0.0015),
  (11, 0.58, 0.022, 0.0018), (12, 0.64, 0.026, 0.0021), (13, 0.78, 0.033, 0.0028),
  (14, 0.92, 0.039, 0.0034), (15, 0.85, 0.030, 0.0024), (16, 1.05, 0.045, 0.0038),
  (17, 0.72, 0.025, 0.0020), (20, 0.47, 0.017, 0.0014), (21, 0.61, 0.024, 0.0020),
  (22, 0.75, 0.031, 0.0026), (23, 0.89, 0.037, 0.0032), (24, 0.82, 0.029, 0.0023),
  (25, 0.63, 0.025, 0.0020), (30, 0.57, 0.021, 0.0017), (31, 0.69, 0.027, 0.0022);
CREATE TEMP TABLE unit_band (minimumUnits INTEGER, MaximumUnits INTEGER, factor REAL);
INSERT INTO unit_band VALUES (1, 99, 1.00), (100, 249, 0.94), (250, 499, 0.88), (500, 9999, 0.82);

WITH RECURSIVE
  ages (issueage) AS (SELECT 18 UNION ALL SELECT issueage + 1 FROM ages WHERE issueage < 70),
  pref (Rateid, issueage, minimumUnits, MaximumUnits, rate) AS (
    SELECT t.Rateid, a.issueage, b.minimumUnits, b.MaximumUnits,
           (t.base + t.slope * (a.issueage - 18) + t.curve * (a.issueage - 18) * (a.issueage - 18)) * b.factor
      FROM rate_table t, ages a, unit_band b),
  classes (Rateid, issueage, minimumUnits, MaximumUnits, prefPlus, pref, nonTobacco, tobacco, sel) AS (
    SELECT Rateid, issueage, minimumUnits, MaximumUnits,
           round(rate * 0.85, 2), round(rate, 2), round(rate * 1.25, 2), round(rate * 2.40, 2),
           round(rate * 1.10, 2)
      FROM pref)
INSERT INTO qq_Rates
  (Rateid, issueage, minimumUnits, MaximumUnits, PrefPlusRate, PrefPlusWPRate, PrefRate, PrefWPRate,
   NonTobaccoRate, NonTobaccoWPRate, TobaccoRate, TobaccoWPRate, SelectRate, SelectWPRate)
SELECT Rateid, issueage, minimumUnits, MaximumUnits,
       prefPlus, round(0.04 + prefPlus * 0.07, 2), pref, round(0.04 + pref * 0.07, 2),
       nonTobacco, round(0.04 + nonTobacco * 0.07, 2), tobacco, round(0.04 + tobacco * 0.07, 2),
       sel, round(0.04 + sel * 0.07, 2)
  FROM classes
 ORDER BY Rateid, issueage, minimumUnits;

DROP TABLE rate_table;
DROP TABLE unit_band;

-- Commission schedules (rate files), each valid between startDate and endDate, both included.
--   A: revisions 1 and 2; a 2005-2011 schedule, today's, and one that starts in 2099.
--   B: family and Canada terms; by age (18-50, 51-70) and by band (up to 9999 units, and above);
--      a row of TitleID 5, which is not a sales level.
--   C: level terms; no Srp or Dis rows.
--   D: the Select line; the Dis percent is below the Srp percent.
--   E: the child rider (age 30 decides).
INSERT INTO QQ_Commission_Schedule
  (TitleID, CompensationPercent, RateFile, MinimumAge, MaximumAge, MinimumUnits, MaximumUnits, startDate, endDate) VALUES
  ( 1, 20.0, 'A', 18, 70, 1, 99999, '2005-01-01', '2011-12-31'),
  (14, 30.0, 'A', 18, 70, 1, 99999, '2005-01-01', '2011-12-31'),
  ( 2, 40.0, 'A', 18, 70, 1, 99999, '2005-01-01', '2011-12-31'),
  ( 3, 50.0, 'A', 18, 70, 1, 99999, '2005-01-01', '2011-12-31'),
  ( 4, 60.0, 'A', 18, 70, 1, 99999, '2005-01-01', '2011-12-31'),
  ( 7, 70.0, 'A', 18, 70, 1, 99999, '2005-01-01', '2011-12-31'),
  ( 1, 25.0, 'A', 18, 70, 1, 99999, '2012-01-01', '9999-12-31'),
  (14, 35.0, 'A', 18, 70, 1, 99999, '2012-01-01', '9999-12-31'),
  ( 2, 45.0, 'A', 18, 70, 1, 99999, '2012-01-01', '9999-12-31'),
  ( 3, 55.0, 'A', 18, 70, 1, 99999, '2012-01-01', '9999-12-31'),
  ( 4, 65.0, 'A', 18, 70, 1, 99999, '2012-01-01', '9999-12-31'),
  ( 7, 75.0, 'A', 18, 70, 1, 99999, '2012-01-01', '9999-12-31'),
  ( 1, 30.0, 'A', 18, 70, 1, 99999, '2099-01-01', '9999-12-31'),
  (14, 40.0, 'A', 18, 70, 1, 99999, '2099-01-01', '9999-12-31'),
  ( 2, 50.0, 'A', 18, 70, 1, 99999, '2099-01-01', '9999-12-31'),
  ( 3, 60.0, 'A', 18, 70, 1, 99999, '2099-01-01', '9999-12-31'),
  ( 4, 70.0, 'A', 18, 70, 1, 99999, '2099-01-01', '9999-12-31'),
  ( 7, 80.0, 'A', 18, 70, 1, 99999, '2099-01-01', '9999-12-31'),
  ( 1, 30.0, 'B', 18, 50, 1,  9999, '2016-01-01', '9999-12-31'),
  (14, 40.0, 'B', 18, 50, 1,  9999, '2016-01-01', '9999-12-31'),
  ( 2, 47.5, 'B', 18, 50, 1,  9999, '2016-01-01', '9999-12-31'),
  ( 3, 57.5, 'B', 18, 50, 1,  9999, '2016-01-01', '9999-12-31'),
  ( 4, 67.5, 'B', 18, 50, 1,  9999, '2016-01-01', '9999-12-31'),
  ( 7, 80.0, 'B', 18, 50, 1,  9999, '2016-01-01', '9999-12-31'),
  ( 1, 20.0, 'B', 51, 70, 1,  9999, '2016-01-01', '9999-12-31'),
  (14, 30.0, 'B', 51, 70, 1,  9999, '2016-01-01', '9999-12-31'),
  ( 2, 37.5, 'B', 51, 70, 1,  9999, '2016-01-01', '9999-12-31'),
  ( 3, 47.5, 'B', 51, 70, 1,  9999, '2016-01-01', '9999-12-31'),
  ( 4, 57.5, 'B', 51, 70, 1,  9999, '2016-01-01', '9999-12-31'),
  ( 7, 70.0, 'B', 51, 70, 1,  9999, '2016-01-01', '9999-12-31'),
  ( 1, 15.0, 'B', 18, 70, 10000, 99999, '2016-01-01', '9999-12-31'),
  (14, 25.0, 'B', 18, 70, 10000, 99999, '2016-01-01', '9999-12-31'),
  ( 2, 32.5, 'B', 18, 70, 10000, 99999, '2016-01-01', '9999-12-31'),
  ( 3, 42.5, 'B', 18, 70, 10000, 99999, '2016-01-01', '9999-12-31'),
  ( 4, 52.5, 'B', 18, 70, 10000, 99999, '2016-01-01', '9999-12-31'),
  ( 7, 62.5, 'B', 18, 70, 10000, 99999, '2016-01-01', '9999-12-31'),
  ( 5, 99.0, 'B', 18, 70, 1, 99999, '2016-01-01', '9999-12-31'),
  ( 1, 32.3, 'C', 18, 70, 1, 99999, '2010-01-01', '9999-12-31'),
  ( 3, 52.3, 'C', 18, 70, 1, 99999, '2010-01-01', '9999-12-31'),
  ( 4, 61.7, 'C', 18, 70, 1, 99999, '2010-01-01', '9999-12-31'),
  ( 7, 72.9, 'C', 18, 70, 1, 99999, '2010-01-01', '9999-12-31'),
  ( 1, 27.3, 'D', 18, 70, 1, 99999, '2010-01-01', '9999-12-31'),
  (14, 36.6, 'D', 18, 70, 1, 99999, '2010-01-01', '9999-12-31'),
  ( 2, 34.0, 'D', 18, 70, 1, 99999, '2010-01-01', '9999-12-31'),
  ( 3, 55.55,'D', 18, 70, 1, 99999, '2010-01-01', '9999-12-31'),
  ( 4, 64.4, 'D', 18, 70, 1, 99999, '2010-01-01', '9999-12-31'),
  ( 7, 78.1, 'D', 18, 70, 1, 99999, '2010-01-01', '9999-12-31'),
  ( 1, 20.0, 'E', 25, 35, 0, 99999, '2000-01-01', '9999-12-31'),
  (14, 30.0, 'E', 25, 35, 0, 99999, '2000-01-01', '9999-12-31'),
  ( 2, 40.0, 'E', 25, 35, 0, 99999, '2000-01-01', '9999-12-31'),
  ( 3, 50.0, 'E', 25, 35, 0, 99999, '2000-01-01', '9999-12-31'),
  ( 4, 55.0, 'E', 25, 35, 0, 99999, '2000-01-01', '9999-12-31'),
  ( 7, 60.0, 'E', 25, 35, 0, 99999, '2000-01-01', '9999-12-31');

COMMIT;
